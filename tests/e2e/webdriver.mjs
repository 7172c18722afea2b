// A small WebDriver client over plain HTTP for WebKitWebDriver, which starts
// the launcher itself with --automation.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Polls `check` until it answers a truthy value or `ms` pass. */
export async function waitFor(check, ms = 10000, what = 'condition') {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    try {
      const value = await check();
      if (value) return value;
    } catch (err) {
      last = err;
    }
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message ?? last}` : ''}`);
}

// Starts (true) or stops (false) repainting the page every 100 ms with an invisible change.
const NUDGE = `
  const root = document.documentElement;
  clearInterval(window.__vzlNudge);
  root.style.removeProperty('outline');
  if (arguments[0])
    window.__vzlNudge = setInterval(() => {
      if (root.style.outline) root.style.removeProperty('outline');
      else root.style.outline = '1px solid transparent';
    }, 100);`;

export class Driver {
  constructor(process, base, session) {
    this.process = process;
    this.base = base;
    this.session = session;
  }

  /** Starts WebKitWebDriver and a session with the launcher at `binary`. */
  static async start({ binary, args = ['--automation'], env = process.env }) {
    const port = await freePort();
    const child = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
      env,
      stdio: ['ignore', 'inherit', 'inherit'],
    });
    const base = `http://127.0.0.1:${port}`;
    try {
      await waitFor(async () => (await fetch(`${base}/status`)).ok, 10000, 'WebKitWebDriver');
      const created = await request('POST', `${base}/session`, {
        capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
      });
      return new Driver(child, base, created.sessionId);
    } catch (err) {
      child.kill();
      throw err;
    }
  }

  command(method, path, body) {
    return request(method, `${this.base}/session/${this.session}${path}`, body);
  }

  /** Runs a synchronous script in the page; answers its return value. */
  execute(script, args = []) {
    return this.command('POST', '/execute/sync', { script, args });
  }

  /**
   * Runs `body` as the body of an async function in the page. Answers
   * {ok, value} when it resolves, {ok: false, error, type} when it rejects.
   */
  run(body, args = []) {
    const script = `const done = arguments[arguments.length - 1];
      (async function () { ${body} }).apply(null, Array.prototype.slice.call(arguments, 0, -1)).then(
        (value) => done({ ok: true, value: value === undefined ? null : value }),
        (error) => done({ ok: false, error: typeof error === 'string' ? error : String(error), type: typeof error }));`;
    return this.command('POST', '/execute/async', { script, args });
  }

  /**
   * The window's picture as PNG. WebKit answers once the page draws its next
   * frame, and a page drawn without compositing draws none while nothing on it
   * changes: until the answer arrives, a transparent outline toggled every
   * 100 ms makes one.
   */
  async screenshot() {
    await this.execute(NUDGE, [true]).catch(() => {});
    try {
      return Buffer.from(await this.command('GET', '/screenshot'), 'base64');
    } finally {
      await this.execute(NUDGE, [false]).catch(() => {});
    }
  }

  /** Ends the session and waits until the launcher it started has exited. */
  async quit() {
    const launcher = childrenOf(this.process.pid)[0];
    try {
      await this.command('DELETE', '');
      if (launcher) await waitFor(() => !isRunning(launcher), 15000, 'the launcher to exit');
    } finally {
      this.process.kill();
    }
  }
}

export function childrenOf(pid) {
  const children = [];
  try {
    for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
      const list = fs.readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim();
      if (list) children.push(...list.split(/\s+/).map(Number));
    }
  } catch {
    // The driver is gone already.
  }
  return children;
}

export function isRunning(pid) {
  try {
    process.kill(pid, 0);
  } catch {
    return false;
  }
  // A child that has exited but was not reaped yet is not running either.
  try {
    return !/^\S+ \(.*\) Z/.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

async function request(method, url, body) {
  const response = await fetch(url, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await response.json();
  if (!response.ok) {
    const { error, message } = answer.value ?? {};
    throw new Error(`WebDriver ${method} ${url}: ${error}: ${message}`);
  }
  return answer.value;
}
