// What the page may rely on from the bridge, as one table run against the
// real launcher (bridge.test.mjs) and against the page's fake shell
// (ui/src/testing/bridge-behaviours.test.ts). Each `run` is self-contained:
// the end-to-end test sends its source into the page. It receives the shell
// object and `emit(event, payload)`, which sends an event as the native side does.
export const bridgeBehaviours = [
  {
    name: 'a command answers its value',
    run: async (shell) => shell.invoke('os_platform', {}),
    expect: 'pc',
  },
  {
    name: 'an unknown command is refused with a plain string',
    run: async (shell) =>
      shell.invoke('no_such_command', {}).then(
        () => 'resolved',
        (e) => [typeof e, e],
      ),
    expect: ['string', 'Command no_such_command not found'],
  },
  {
    name: 'a missing argument is refused with the dispatcher text',
    run: async (shell) =>
      shell.invoke('stop_game', { slug: 'a' }).then(
        () => 'resolved',
        (e) => [typeof e, e],
      ),
    expect: [
      'string',
      'invalid args `platform` for command `stop_game`: command stop_game missing required key platform',
    ],
  },
  {
    name: 'an argument of the wrong type is refused naming the argument and the command',
    run: async (shell) =>
      shell.invoke('stop_game', { slug: 7, platform: 'pc' }).then(
        () => 'resolved',
        (e) => [typeof e, e.startsWith('invalid args `slug` for command `stop_game`: ')],
      ),
    expect: ['string', true],
  },
  {
    name: 'events sent before anyone listens wait for the first listener, in order',
    run: async (shell, emit) => {
      const name = 'behaviour-queued';
      emit(name, { n: 1 });
      emit(name, { n: 2 });
      const seen = [];
      const unlisten = await shell.listen(name, (p) => seen.push(p.n));
      await new Promise((r) => setTimeout(r, 50));
      emit(name, { n: 3 });
      unlisten();
      // Once an event has had a listener, events nobody hears are dropped.
      emit(name, { n: 4 });
      const late = [];
      await shell.listen(name, (p) => late.push(p.n));
      await new Promise((r) => setTimeout(r, 50));
      return [seen, late, typeof unlisten];
    },
    expect: [[1, 2, 3], [], 'function'],
  },
  {
    name: 'every listener of an event hears it; an ended one does not',
    run: async (shell, emit) => {
      const name = 'behaviour-fanout';
      const a = [];
      const b = [];
      const endA = await shell.listen(name, (p) => a.push(p));
      await shell.listen(name, (p) => b.push(p));
      emit(name, null);
      endA();
      emit(name, { x: 'y' });
      return [a, b];
    },
    expect: [[null], [null, { x: 'y' }]],
  },
  {
    name: 'the opener refuses addresses other than http, https, mailto and tel',
    run: async (shell) =>
      shell.opener.openUrl('javascript:alert(1)').then(
        () => 'opened',
        (e) => [typeof e, e],
      ),
    expect: ['string', 'Not allowed to open url javascript:alert(1)'],
  },
  {
    name: 'the dialog only picks folders',
    run: async (shell) =>
      shell.dialog.open({ directory: false, title: 'Pick' }).then(
        () => 'opened',
        (e) => e,
      ),
    expect: "The launcher's dialog only picks folders.",
  },
  {
    name: 'reveal refuses a relative path',
    run: async (shell) =>
      shell.opener.revealItemInDir(['relative/path']).then(
        () => 'revealed',
        (e) => e,
      ),
    expect: 'Cannot reveal relative/path: not an existing absolute path.',
  },
  {
    name: 'the shell hands over the home folder, the upgrade addresses and the emote folder',
    run: async (shell) => [
      shell.config.home.startsWith('/'),
      Object.keys(shell.config.upsell).sort(),
      /^https:\/\/.+\/img\/emotes$/.test(shell.config.emotes),
    ],
    expect: [true, ['patreon', 'site', 'subscribestar'], true],
  },
];
