"""Throwaway certificate authority and server certificate, made with the openssl command."""

from __future__ import annotations

import ipaddress
import os
import secrets
import subprocess
from pathlib import Path

DAYS = 30

_CONFIG = """\
[req]
distinguished_name = dn
prompt = no

[dn]
CN = placeholder

[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash

[server_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = @alt

[alt]
{alt}
"""


def _openssl(*args: str) -> None:
    result = subprocess.run(["openssl", *args], capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"openssl {args[0]} failed: {result.stderr.strip()}")


def _alt_names(hosts: list[str]) -> str:
    ips, dns = [], []
    for host in hosts:
        try:
            ips.append(str(ipaddress.ip_address(host)))
        except ValueError:
            dns.append(host)
    lines = [f"IP.{i + 1} = {ip}" for i, ip in enumerate(dict.fromkeys(ips))]
    lines += [f"DNS.{i + 1} = {name}" for i, name in enumerate(dict.fromkeys(dns))]
    return "\n".join(lines)


def _ca_usable(ca_pem: Path, ca_key: Path) -> bool:
    if not (ca_pem.is_file() and ca_key.is_file()):
        return False
    # Still valid for at least a day.
    result = subprocess.run(
        ["openssl", "x509", "-noout", "-checkend", "86400", "-in", str(ca_pem)], capture_output=True
    )
    return result.returncode == 0


def make_certificates(state_dir: Path, hosts: list[str]) -> tuple[Path, Path, Path]:
    """Returns (ca.pem, server.pem, server.key). An existing, still valid CA in the folder is kept,
    so that a browser told to trust it once keeps trusting it; the server certificate is always new."""
    state_dir.mkdir(parents=True, exist_ok=True)
    ca_pem, ca_key = state_dir / "ca.pem", state_dir / "ca.key"
    cert, key, csr = state_dir / "server.pem", state_dir / "server.key", state_dir / "server.csr"
    config = state_dir / "openssl.cnf"
    config.write_text(_CONFIG.format(alt=_alt_names(["127.0.0.1", "localhost", *hosts])))
    old_umask = os.umask(0o077)
    try:
        if not _ca_usable(ca_pem, ca_key):
            _openssl(
                "req", "-x509", "-config", str(config), "-extensions", "ca_ext",
                "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", str(ca_key), "-out", str(ca_pem), "-days", str(DAYS),
                "-subj", "/CN=VZL fake service test CA",
            )  # fmt: skip
        _openssl(
            "req", "-new", "-config", str(config),
            "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", str(key), "-out", str(csr), "-subj", "/CN=127.0.0.1",
        )  # fmt: skip
        _openssl(
            "x509", "-req", "-in", str(csr), "-CA", str(ca_pem), "-CAkey", str(ca_key),
            "-set_serial", "0x" + secrets.token_hex(16), "-days", str(DAYS),
            "-extfile", str(config), "-extensions", "server_ext", "-out", str(cert),
        )  # fmt: skip
    finally:
        os.umask(old_umask)
    os.chmod(ca_pem, 0o644)
    csr.unlink(missing_ok=True)
    return ca_pem, cert, key
