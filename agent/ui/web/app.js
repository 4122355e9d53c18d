'use strict';
// Stand-in until the browser application lands: shows the state view.
(function () {
  async function laden() {
    try {
      const r = await fetch('/api/zustand', { cache: 'no-store' });
      if (r.status === 401) { location.reload(); return; }
      const j = await r.json();
      document.getElementById('gesamt').textContent = 'Norva Security – ' + (j.zustand.gesamt || '');
      document.getElementById('zustand').textContent = JSON.stringify(j.zustand, null, 2);
    } catch (e) { /* the service may be restarting */ }
  }
  laden();
  setInterval(laden, 3000);
})();
