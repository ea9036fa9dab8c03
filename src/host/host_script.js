// The page-side host object. Runs at document start in the top frame, before
// the page's own script; the window posts each call to the native side and
// settles it by call id.
(() => {
  if (window.vedoHost) return;
  // The engine decides the channel: WebView2 offers chrome.webview, WebKitGTK
  // the named script message handler.
  const webview = window.chrome && window.chrome.webview;
  const channel = webview ? { postMessage: (text) => webview.postMessage(text) }
      : window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vedoHost;
  const pending = new Map();
  let nextId = 1;

  const call = (op, payload) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    try {
      channel.postMessage(JSON.stringify(Object.assign({ id, op }, payload)));
    } catch (e) {
      pending.delete(id);
      reject(String(e && e.message ? e.message : e));
    }
  });

  Object.defineProperty(window, '__vedoSettle', {
    value: (id, ok, value) => {
      const entry = pending.get(id);
      if (!entry) return;
      pending.delete(id);
      if (ok) entry.resolve(value); else entry.reject(value);
    },
  });

  // Events the host sends on its own (not answers to a call), by name.
  const listeners = new Map();
  Object.defineProperty(window, '__vedoEmit', {
    value: (name, detail) => {
      for (const listener of [...(listeners.get(name) || [])]) {
        try { listener(detail); } catch (e) { setTimeout(() => { throw e; }); }
      }
    },
  });

  const host = {
    on: (name, listener) => {
      if (typeof listener !== 'function') throw new TypeError('listener must be a function');
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(listener);
      return () => { listeners.get(name).delete(listener); };
    },
    invoke: (name, args = {}) => call('invoke', { name, args }),
    dialog: Object.freeze({
      save: (options = {}) => call('dialog.save', { options }),
      open: (options = {}) => call('dialog.open', { options }),
      // A box of the window's own: kind "error" for failures, else a notice.
      message: (text, kind = 'info') => call('dialog.message', { text: String(text), kind }),
    }),
    window: Object.freeze({
      minimize: () => call('window.minimize', {}),
      close: () => call('window.close', {}),
      setSize: (width, height, options = {}) =>
        call('window.setSize', { width, height, center: Boolean(options && options.center) }),
      startDragging: () => call('window.startDragging', {}),
      toggleMaximize: () => call('window.toggleMaximize', {}),
      // The page's solid background, "#rrggbb": what the window shows before
      // the page has drawn, from the next start on.
      setBackground: (color) => call('window.setBackground', { color: String(color) }),
      // Whether a system backdrop shows through translucent parts of the page.
      backdrop: Boolean(window.__vedoWindowTraits && window.__vedoWindowTraits.backdrop),
    }),
  };
  Object.defineProperty(window, 'vedoHost', { value: Object.freeze(host), enumerable: true });

  // Only a press on the marked element itself moves the window: its children
  // (buttons, links, the menu) keep their own clicks.
  const isDragHandle = (target) =>
      target instanceof Element && target.hasAttribute('data-drag-region');
  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || event.detail > 1 || !isDragHandle(event.target)) return;
    host.window.startDragging().catch(() => {});
  });
  document.addEventListener('dblclick', (event) => {
    if (event.button !== 0 || !isDragHandle(event.target)) return;
    host.window.toggleMaximize().catch(() => {});
  });

  // Links meant for a new browsing context go to the user's default handler.
  const kOpenable = ['http:', 'https:', 'mailto:', 'tel:'];
  document.addEventListener('click', (event) => {
    if (event.button !== 0 || event.defaultPrevented) return;
    const link = event.target instanceof Element ? event.target.closest('a[href]') : null;
    if (!link) return;
    const newContext = link.target === '_blank' || event.ctrlKey || event.shiftKey;
    if (!newContext) return;
    let url;
    try { url = new URL(link.href, document.baseURI); } catch (e) { return; }
    if (!kOpenable.includes(url.protocol)) return;
    event.preventDefault();
    host.invoke('plugin:opener|open_url', { url: url.href }).catch(() => {});
  });
})();
