// The fake studio service for end-to-end tests: started with its demo
// catalogue, reached through its control interface.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

export class FakeService {
  constructor(child, ready, dir) {
    this.child = child;
    this.root = ready.root;
    this.site = ready.site;
    this.ca = ready.ca;
    this.port = ready.port;
    this.dir = dir;
    this.caText = fs.readFileSync(ready.ca);
  }

  /** Starts the service; answers once it listens. */
  static async start(repo, { demo = true } = {}) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vzl-e2e-service-'));
    const args = [path.join(repo, 'tests/fake_service/server.py'), '--state-dir', dir, '--port', '0', '--watch-parent'];
    // The demo's game builds are made once per checkout and shared by every test file.
    if (demo) args.push('--demo', '--demo-builds', path.join(repo, 'build', 'e2e-demo-builds'));
    const child = spawn('python3', args, { stdio: ['ignore', 'pipe', 'inherit'] });
    const line = await new Promise((resolve, reject) => {
      const lines = readline.createInterface({ input: child.stdout });
      lines.once('line', resolve);
      child.once('exit', (code) => reject(new Error(`the fake service exited with ${code}`)));
    });
    return new FakeService(child, JSON.parse(line), dir);
  }

  /** One request to the control interface; answers the parsed JSON. */
  control(method, route, body) {
    const data = body === undefined ? undefined : JSON.stringify(body);
    return new Promise((resolve, reject) => {
      const req = https.request(
        {
          host: '127.0.0.1',
          port: this.port,
          method,
          path: `/__control${route}`,
          ca: this.caText,
          headers:
            data === undefined ? {} : { 'content-type': 'application/json', 'content-length': Buffer.byteLength(data) },
        },
        (res) => {
          let text = '';
          res.setEncoding('utf8');
          res.on('data', (chunk) => (text += chunk));
          res.on('end', () => {
            if (res.statusCode >= 400) reject(new Error(`control ${method} ${route}: ${res.statusCode} ${text}`));
            else resolve(JSON.parse(text));
          });
        },
      );
      req.on('error', reject);
      req.end(data);
    });
  }

  async stop() {
    this.child.kill('SIGTERM');
    await new Promise((resolve) => (this.child.exitCode !== null ? resolve() : this.child.once('exit', resolve)));
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

/**
 * A private home for the launcher: its data folder, its default install
 * folder, and a "browser" that only records the addresses it is asked to open.
 */
export function makeHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'vzl-e2e-home-'));
  const data = path.join(home, '.local/share');
  const config = path.join(home, '.config');
  const opened = path.join(home, 'opened-urls.txt');
  fs.mkdirSync(path.join(data, 'applications'), { recursive: true });
  fs.mkdirSync(config, { recursive: true });
  const browser = path.join(home, 'record-url.sh');
  fs.writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  fs.writeFileSync(
    path.join(data, 'applications/e2e-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=E2E Browser\nExec=${browser} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`,
  );
  fs.writeFileSync(
    path.join(config, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=e2e-browser.desktop\nx-scheme-handler/https=e2e-browser.desktop\n',
  );
  return {
    home,
    env: { HOME: home, XDG_DATA_HOME: data, XDG_CONFIG_HOME: config },
    /** The addresses the launcher opened in the "browser", oldest first. */
    openedUrls: () => (fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []),
    remove: () => fs.rmSync(home, { recursive: true, force: true }),
  };
}
