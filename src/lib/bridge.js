// Injected by the launcher into the top frame of its own pages, before any
// page script runs. Defines window.__VZL_SHELL__, the page's only way to the
// native side. Messages cross as JSON text; failures are plain strings.
(() => {
  'use strict';
  if (window.top !== window || location.protocol !== 'app:' || location.host !== 'localhost') return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vzl;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const { parse, stringify } = JSON;
  const config = __VZL_CONFIG__;

  const textOf = (err) => (typeof err === 'string' ? err : String(err && err.message !== undefined ? err.message : err));

  // Sends one operation; resolves to its value or rejects with its error text.
  const send = (op, fields) =>
    new Promise((resolve, reject) => {
      let answer;
      try {
        answer = post(stringify(Object.assign({ op }, fields)));
      } catch (err) {
        reject(textOf(err));
        return;
      }
      answer.then(
        (text) => {
          let reply;
          try {
            reply = parse(text);
          } catch {
            reject('The launcher sent a malformed answer.');
            return;
          }
          if (reply.ok) resolve(reply.value);
          else reject(String(reply.error));
        },
        (err) => reject(textOf(err)),
      );
    });

  // Events: the native side calls __VZL_SHELL_EVENT__ with the name and the
  // payload as JSON text. Events of a name nobody has listened to yet wait
  // for the first listener.
  const listeners = new Map();
  const waiting = new Map();
  const heard = new Set();
  const deliver = (handler, text) => {
    try {
      handler(parse(text));
    } catch (err) {
      console.error(err);
    }
  };
  Object.defineProperty(window, '__VZL_SHELL_EVENT__', {
    value: (event, text) => {
      const handlers = listeners.get(event);
      if (handlers && handlers.size) {
        for (const handler of [...handlers]) deliver(handler, text);
      } else if (!heard.has(event)) {
        if (!waiting.has(event)) waiting.set(event, []);
        waiting.get(event).push(text);
      }
    },
  });

  const listen = (event, handler) => {
    if (typeof event !== 'string' || typeof handler !== 'function')
      return Promise.reject('listen needs an event name and a handler function.');
    let handlers = listeners.get(event);
    if (!handlers) listeners.set(event, (handlers = new Set()));
    const entry = (payload) => handler(payload);
    handlers.add(entry);
    heard.add(event);
    const queued = waiting.get(event);
    if (queued) {
      waiting.delete(event);
      queueMicrotask(() => {
        for (const text of queued) if (handlers.has(entry)) deliver(entry, text);
      });
    }
    return Promise.resolve(() => {
      handlers.delete(entry);
    });
  };

  const shell = Object.freeze({
    invoke: (name, args) => send('invoke', { name, args: args === undefined ? {} : args }),
    listen,
    convertFileSrc: (path, scheme) => `${scheme}://localhost/${encodeURIComponent(path)}`,
    dialog: Object.freeze({
      open: (options) => send('dialog.open', { options }),
    }),
    opener: Object.freeze({
      openUrl: (url) => send('opener.openUrl', { url }).then(() => undefined),
      revealItemInDir: (paths) => send('opener.revealItemInDir', { paths }).then(() => undefined),
    }),
    app: Object.freeze({
      getVersion: () => send('app.getVersion', {}),
    }),
    config: Object.freeze({ upsell: Object.freeze(config.upsell), home: String(config.home), emotes: String(config.emotes) }),
  });
  Object.defineProperty(window, '__VZL_SHELL__', { value: shell, enumerable: true });

  send('ready', {}).catch(() => {});
})();
