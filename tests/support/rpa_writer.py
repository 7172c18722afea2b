"""The tests' writer of Ren'Py archives and compiled scripts, with Python's own
pickle and zlib. Used by the native tests (through tests/rpa/archive_fixture.hpp)
and by the sprite fixtures of the end-to-end tests."""

import os
import pickle
import struct
import zlib

out = "."

def rpa(files, key=0x5A3C0F11, proto=3, prefix=0, text_prefix=False, mark=b"RPA-3.0",
        eol=b"\n", head=None, room=48, edit=None, raw=None, tail=b""):
    """An archive of `files` (name -> bytes). key=None writes a two-token header.
    `edit` may change the index dict, `raw` the pickled index bytes, and
    `head(index_offset, key)` replaces the header line."""
    body = bytearray(room)
    idx = {}
    k = key or 0
    for name, data in files.items():
        at = len(body)
        body += data[prefix:]
        p = data[:prefix]
        idx[name] = [(at ^ k, len(data) ^ k, p.decode("ascii") if text_prefix else p)]
    if edit:
        edit(idx)
    where = len(body)
    pickled = pickle.dumps(idx, proto)
    body += zlib.compress(raw(pickled) if raw else pickled) + tail
    if head:
        line = head(where, k)
    else:
        line = mark + b" %016x" % where + (b"" if key is None else b" %08x" % key) + eol
    assert len(line) <= room
    body[:len(line)] = line
    return bytes(body)

def rpyc(*scripts, slots=None, magic=b"RENPY RPC2"):
    """A compiled-script container; each script (text, pickled, or raw bytes) is
    its own zlib stream; `slots` lists (slot number, script index), ended by slot 0."""
    slots = [(1, 0)] if slots is None else slots
    blobs = [zlib.compress(s if isinstance(s, bytes) else pickle.dumps(("options", s), 2)) for s in scripts]
    at = len(magic) + 12 * (len(slots) + 1)
    starts = []
    for b in blobs:
        starts.append(at)
        at += len(b)
    table = b"".join(struct.pack("<III", n, starts[i], len(blobs[i])) for n, i in slots)
    return magic + table + struct.pack("<III", 0, 0, 0) + b"".join(blobs)

def patch(name, f):
    """An edit replacing the record tuple of `name` by f(offset, length, prefix)."""
    def edit(idx):
        idx[name] = [f(*idx[name][0])]
    return edit

def save(name, data):
    """Writes `data` to `name` below the folder `out`."""
    path = os.path.join(out, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def write_rpa(path, files, holes=None, key=0x5A3C0F11, aliases=None):
    """Writes an RPA-3.0 archive of `files` (name -> bytes) straight to `path`,
    plus members named in `holes` (name -> size) that lie in a hole of the file
    (zeros, not written: the file stays sparse), and members named in `aliases`
    (name -> name of a member of `files`) that share that member's bytes. For
    archives too large to build in memory."""
    idx = {}
    with open(path, "wb") as f:
        f.write(b"\0" * 48)
        for name, data in files.items():
            idx[name] = [(f.tell() ^ key, len(data) ^ key, b"")]
            f.write(data)
        for name, size in (holes or {}).items():
            idx[name] = [(f.tell() ^ key, size ^ key, b"")]
            f.seek(size, os.SEEK_CUR)
        for name, same in (aliases or {}).items():
            idx[name] = idx[same]
        where = f.tell()
        f.write(zlib.compress(pickle.dumps(idx, 3)))
        f.seek(0)
        f.write(b"RPA-3.0 %016x %08x\n" % (where, key))
