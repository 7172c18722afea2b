import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { showSignIn } from './signin';
import { settle } from '../testing/fixtures';
import { installFakeShell, removeFakeShell, type FakeShell } from '../testing/fake-shell';

let shell: FakeShell;
let mount: HTMLElement;
let confirmed: boolean;
let done: ReturnType<typeof vi.fn<() => void>>;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  localStorage.clear();
  document.body.replaceChildren();
  mount = document.createElement('div');
  document.body.append(mount);
  confirmed = false;
  done = vi.fn<() => void>();
  shell = installFakeShell({
    pair_begin: () => ['ABCD-EFGH', 'https://studio.test/?vzl_pair=ABCD-EFGH'],
    pair_check: () => confirmed,
  });
});
afterEach(() => {
  mount.querySelector<HTMLElement>('#cancel')?.click();
  vi.useRealTimers();
  removeFakeShell();
});

const checks = () => shell.calls.filter((c) => c.name === 'pair_check').length;

it('opens the pairing page, stores the code and polls every 2 s until confirmed', async () => {
  showSignIn(mount, done);
  expect(mount.querySelector('#pair')!.textContent).toBe('Log in with Patreon / SubscribeStar');
  mount.querySelector<HTMLElement>('#pair')!.click();
  await settle();
  expect(shell.ops).toEqual([{ op: 'openUrl', arg: 'https://studio.test/?vzl_pair=ABCD-EFGH' }]);
  expect(localStorage.getItem('vzl_pair_code')).toBe('ABCD-EFGH');
  expect(mount.querySelector('.login-wait')!.textContent).toBe('Waiting for confirmation…');
  vi.advanceTimersByTime(2000);
  await settle();
  expect(checks()).toBe(1);
  expect(shell.calls.find((c) => c.name === 'pair_check')!.args).toEqual({ code: 'ABCD-EFGH' });
  // A failing check changes nothing.
  shell.handle({
    pair_check: () => {
      throw 'HTTP 500 Internal Server Error';
    },
  });
  vi.advanceTimersByTime(2000);
  await settle();
  expect(mount.querySelector('.login-wait')).not.toBeNull();
  // The deep link checks at once.
  shell.handle({ pair_check: () => true });
  shell.emit('pair-deep-link', null);
  await settle();
  expect(done).toHaveBeenCalledTimes(1);
  expect(localStorage.getItem('vzl_pair_code')).toBeNull();
  vi.advanceTimersByTime(10000);
  await settle();
  expect(done).toHaveBeenCalledTimes(1);
});

it('a stored code resumes waiting without opening the browser; focus checks at once', async () => {
  localStorage.setItem('vzl_pair_code', 'OLD-CODE');
  showSignIn(mount, done);
  expect(mount.querySelector('.login-wait')).not.toBeNull();
  expect(mount.querySelector('#reopen')).toBeNull();
  expect(shell.ops).toEqual([]);
  window.dispatchEvent(new Event('focus'));
  await settle();
  expect(shell.calls.map((c) => c.args)).toEqual([{ code: 'OLD-CODE' }]);
});

it('cancel forgets the code; signing in again stores the new one', async () => {
  localStorage.setItem('vzl_pair_code', 'OLD-CODE');
  showSignIn(mount, done);
  mount.querySelector<HTMLElement>('#cancel')!.click();
  expect(localStorage.getItem('vzl_pair_code')).toBeNull();
  vi.advanceTimersByTime(6000);
  await settle();
  expect(checks()).toBe(0);
  mount.querySelector<HTMLElement>('#pair')!.click();
  await settle();
  expect(localStorage.getItem('vzl_pair_code')).toBe('ABCD-EFGH');
});

it('a failed start shows its text as text and forgets the code', async () => {
  shell.handle({
    pair_begin: () => {
      throw '<b>HTTP 503</b> Service Unavailable';
    },
  });
  showSignIn(mount, done);
  mount.querySelector<HTMLElement>('#pair')!.click();
  await settle();
  expect(mount.querySelector('#status')!.textContent).toBe(
    "Couldn't start sign-in: <b>HTTP 503</b> Service Unavailable",
  );
  expect(mount.querySelector('#status b')).toBeNull();
  expect(localStorage.getItem('vzl_pair_code')).toBeNull();
  // The browser refusing to open counts as a failed start too.
  shell.handle({ pair_begin: () => ['C', 'file:///etc/passwd'] });
  mount.querySelector<HTMLElement>('#pair')!.click();
  await settle();
  expect(mount.querySelector('#status')!.textContent).toBe(
    "Couldn't start sign-in: Not allowed to open url file:///etc/passwd",
  );
  expect(localStorage.getItem('vzl_pair_code')).toBeNull();
});
