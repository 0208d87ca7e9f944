'use strict';
(function () {
  // The session's token lives in this origin's session storage only: no
  // cookie carries it to another port, and none planted there counts.
  const SESSION = 'sorvane-console-session';
  const page = document.body.dataset.page;
  const token = sessionStorage.getItem(SESSION);
  const $ = (id) => document.getElementById(id);
  const fmt = (ms) => ms ? new Date(ms).toLocaleString('zh-TW', {hour12: false}) : '—';
  const secs = (ms) => (ms / 1000).toFixed(1) + ' 秒';
  function cell(tr, text) { const td = document.createElement('td'); td.textContent = text; tr.appendChild(td); return td; }
  // A sentence in Chinese, with the English it was made of kept beside it.
  function said(td, text, raw) {
    td.textContent = text || '—';
    if (!raw || raw === text) return td;
    const d = document.createElement('details'), s = document.createElement('summary');
    s.textContent = '原文'; d.append(s, raw); d.title = raw; td.append(' ', d);
    return td;
  }
  // [label, value, class] rows; a value [text, raw] is a sentence with its English.
  function rows(table, pairs) {
    table.replaceChildren();
    for (const [k, v, extra] of pairs) {
      const tr = document.createElement('tr'); cell(tr, k);
      const td = Array.isArray(v) ? said(cell(tr, ''), v[0], v[1]) : cell(tr, String(v));
      td.className = extra ? 'n ' + extra : 'n'; table.appendChild(tr);
    }
  }
  // Each cell named by its column's heading, for the narrow screen's cards.
  function labelCells(body) {
    const heads = Array.from(body.closest('table').querySelectorAll('thead th'), (th) => th.textContent);
    for (const tr of body.rows) Array.from(tr.cells).forEach((td, i) => { if (heads[i]) td.dataset.label = heads[i]; });
  }
  function showError(text) { const e = $('error'); if (e) { e.textContent = text; e.hidden = !text; } }
  function toLogin() { sessionStorage.removeItem(SESSION); location.replace('/login'); }
  async function api(path, options) {
    const o = Object.assign({credentials: 'omit'}, options || {});
    o.headers = Object.assign({'Authorization': 'Bearer ' + token}, o.headers || {});
    const r = await fetch(path, o);
    if (r.status === 401) { toLogin(); throw new Error('請先登入'); }
    const body = await r.json();
    if (!r.ok) throw new Error(body.error || ('HTTP ' + r.status));
    return body;
  }
  function post(path, fields) {
    return api(path, {method: 'POST', headers: {'Content-Type': 'application/x-www-form-urlencoded'},
                      body: new URLSearchParams(fields || {}).toString()});
  }

  if (page === 'login') {
    const form = $('signin-form');
    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      try {
        const r = await fetch('/api/login', {method: 'POST', credentials: 'omit',
          headers: {'X-CSRF-Token': '1', 'Content-Type': 'application/x-www-form-urlencoded'},
          body: new URLSearchParams(new FormData(form)).toString()});
        const body = await r.json();
        if (!r.ok) throw new Error(body.error || ('HTTP ' + r.status));
        sessionStorage.setItem(SESSION, body.token);
        location.replace('/dashboard');
      } catch (err) { showError(err.message); }
    });
    return;
  }
  if (!token) { toLogin(); return; }
  api('/api/session').then((s) => { document.querySelector('header .who').textContent = s.operator; }, () => {});
  $('signout').addEventListener('click', () => { post('/api/logout').finally(toLogin); });

  let chart = null;
  function drawChart(minutes) {
    if (typeof Chart === 'undefined') { $('nochart').hidden = false; return; }
    const labels = minutes.map((m) => new Date(m.minute_ms).toLocaleTimeString('zh-TW', {hour12: false, hour: '2-digit', minute: '2-digit'}));
    // Straight lines between the minutes (no curve overshoots a count), and
    // a dash and a point shape of each series' own, so that one lying on
    // another is still told apart.
    const series = [['已接收', 'accepted', '#1f77b4', [], 'circle', 4], ['已交給 Kannel', 'handed', '#ff7f0e', [7, 4], 'rect', 2],
                    ['已送達', 'delivered', '#2ca02c', [2, 3], 'triangle', 2], ['無法送達', 'failed', '#d62728', [9, 3, 2, 3], 'crossRot', 2]];
    // The widest line lies beneath the others (a higher order is drawn first).
    const datasets = series.map(([label, key, color, dash, point, width], i) => ({label, data: minutes.map((m) => m[key]),
      borderColor: color, backgroundColor: color, borderDash: dash, borderWidth: width, pointStyle: point, pointRadius: 2,
      tension: 0, order: series.length - i}));
    if (!chart) {
      chart = new Chart($('chart'), {type: 'line', data: {labels, datasets}, options: {animation: false, maintainAspectRatio: false,
        plugins: {legend: {position: 'bottom', labels: {usePointStyle: true, padding: 14, sort: (a, b) => a.datasetIndex - b.datasetIndex}}},
        scales: {x: {ticks: {maxRotation: 0, autoSkipPadding: 12}}, y: {beginAtZero: true, ticks: {precision: 0}}}}});
      document.body.dataset.chart = 'drawn';
    } else {
      chart.data.labels = labels;
      chart.data.datasets.forEach((d, i) => { d.data = datasets[i].data; });
      chart.update();
    }
  }
  function counts(c) { return [['已送達', c.delivered], ['傳送中', c.in_transit], ['無法送達', c.undeliverable]]; }
  function percentiles(label, p) {
    return p.count ? [[label + ' 中位數', secs(p.p50_ms)], [label + ' 90%', secs(p.p90_ms)], [label + ' 99%', secs(p.p99_ms)]]
                   : [[label, '尚無資料']];
  }
  function showLink(k) {
    const link = $('link');
    if (!k.relay) { link.textContent = '模擬模式（未轉送至 Kannel）'; link.className = ''; }
    else if (k.link_up) { link.textContent = '正常　最後回應 ' + fmt(k.last_answer_ms); link.className = 'up'; }
    else { said(link, '重試中，自 ' + fmt(k.retrying_since_ms) + '：' + k.last_error_text, k.last_error); link.className = 'down'; }
    const shown = (v) => v === null || v === undefined ? '—' : String(v);
    const rate = (v) => v === null || v === undefined ? '—' : v.toFixed(2);
    const list = $('linkrows'); list.replaceChildren(); $('links').hidden = !k.links;
    for (const l of (k.links || [])) {
      const tr = document.createElement('tr'); cell(tr, l.id); said(cell(tr, ''), l.status_name, l.status).className = l.up ? 'up' : 'down';
      for (const v of [l.sent, l.received, l.failed, l.queued]) cell(tr, shown(v)).className = 'n';
      cell(tr, rate(l.outbound_per_s) + '／' + rate(l.inbound_per_s)).className = 'n';
      list.appendChild(tr);
    }
    labelCells(list);
  }
  async function dashboard() {
    try {
      const d = await api('/api/dashboard');
      rows($('today'), counts(d.today));
      rows($('all'), counts(d.all));
      rows($('queue'), [['等待中', d.queue.waiting], ['重試中', d.queue.retrying], ['最舊', d.queue.oldest_age_ms ? secs(d.queue.oldest_age_ms) : '—']]);
      $('overdue-count').textContent = String(d.reports.overdue);
      $('overdue').className = d.reports.overdue ? 'down' : '';
      $('overdue-since').textContent = d.reports.overdue ? '自 ' + fmt(d.reports.overdue_since_ms) : '';
      showLink(d.kannel);
      $('replies-today').textContent = d.replies.today === null ? '—' : String(d.replies.today);
      drawChart(d.minutes);
      rows($('times'), percentiles('至 Kannel 接受', d.to_kannel).concat(percentiles('至傳送報告', d.to_report)));
      rows($('logins'), [['成功', d.logins.accepted], ['失敗', d.logins.refused], ['被限制', d.logins.throttled],
                         ['等待檢查', d.logins.waiting], ['限制中的位址', d.logins.addresses_waiting]]);
      const up = Math.floor((d.now_ms - d.started_ms) / 1000);
      rows($('gateway'), [['版本', d.version], ['已執行', Math.floor(up / 3600) + ' 時 ' + Math.floor(up % 3600 / 60) + ' 分 ' + (up % 60) + ' 秒'], ['連線數', d.connections]]);
      $('updated').textContent = '更新於 ' + fmt(d.now_ms);
      document.body.dataset.accepted = String(d.all.delivered + d.all.in_transit + d.all.undeliverable);
    } catch (e) { $('updated').textContent = e.message; }
  }

  function messageRow(m) {
    const tr = document.createElement('tr');
    const a = document.createElement('a'); a.href = '/messages/' + m.reference; a.textContent = m.reference;
    const td = document.createElement('td'); td.appendChild(a); tr.appendChild(td);
    cell(tr, fmt(m.submitted_ms)); cell(tr, m.account); cell(tr, m.number); cell(tr, m.state).className = 'state';
    cell(tr, m.text).className = 'free';
    return tr;
  }
  // The search is the address's query: a bookmark, a reload, back and
  // forward all show the same search; the form only shows and edits it.
  function formQuery() {
    const q = new URLSearchParams();
    for (const [k, v] of new FormData($('search'))) if (v) q.set(k, v);
    return q;
  }
  function showQuery(q) {
    for (const field of $('search').elements) {
      if (field.name) field.value = q.get(field.name) || '';
    }
    $('csv').href = '/api/' + (page === 'replies' ? 'replies' : 'messages') + '.csv' + (q.toString() ? '?' + q.toString() : '');
  }
  // A plain link would carry no session: the export is fetched with the
  // token and its body handed to the browser as a file.
  async function exportCsv(e) {
    e.preventDefault();
    try {
      const r = await fetch($('csv').href,
                            {credentials: 'omit', headers: {'Authorization': 'Bearer ' + token}});
      if (r.status === 401) { toLogin(); return; }
      if (!r.ok) throw new Error((await r.json()).error || ('HTTP ' + r.status));
      const url = URL.createObjectURL(await r.blob());
      const a = document.createElement('a'); a.href = url; a.download = page + '.csv';
      document.body.appendChild(a); a.click(); a.remove();
      setTimeout(() => URL.revokeObjectURL(url), 60000);
      showError('');
    } catch (err) { showError('匯出 CSV：' + err.message); }
  }
  function searchFromAddress() {
    showQuery(new URLSearchParams(location.search));
    search(false);
  }
  function searchFromForm() {
    const q = formQuery().toString();
    const address = '/' + page + (q ? '?' + q : '');
    if (address !== location.pathname + location.search) history.pushState(null, '', address);
    searchFromAddress();
  }
  // The two searched lists: the API each asks, its rows, and the field
  // that names the next page (and the parameter that asks for it).
  const LISTS = {
    messages: {api: '/api/messages', rows: (p) => p.messages, row: (m) => messageRow(m), next: 'next_before', param: 'before'},
    replies: {api: '/api/replies', rows: (p) => p.replies, row: (r) => replyRow(r), next: 'next_after', param: 'after'},
  };
  let cursor = null, searches = 0;
  async function search(more) {
    const list = LISTS[page];
    const q = new URLSearchParams(location.search);
    if (more && cursor) q.set(list.param, cursor);
    try {
      const p = await api(list.api + '?' + q.toString());
      showError('');
      if (!more) $('results').replaceChildren();
      list.rows(p).forEach((x) => $('results').appendChild(list.row(x)));
      labelCells($('results'));
      cursor = p[list.next]; $('more').hidden = cursor === null;
    } catch (e) {
      showError(e.message);
      $('results').replaceChildren(); cursor = null; $('more').hidden = true;  // an error leaves no old rows
    }
    document.body.dataset.searches = String(++searches);  // answered, for whoever waits on it
  }

  // The replies: their page searches as the messages' does, its address
  // holding the search; each row links its sender's conversation and the
  // message it answers.
  function conversationLink(number) {
    const a = document.createElement('a'); a.href = '/conversation?number=' + encodeURIComponent(number); a.textContent = number;
    return a;
  }
  function replyRow(r) {
    const tr = document.createElement('tr');
    cell(tr, fmt(r.received_ms)); cell(tr, '').appendChild(conversationLink(r.sender)); cell(tr, r.receiver);
    const ref = cell(tr, '—');
    if (r.reference > 0) {
      const a = document.createElement('a'); a.href = '/messages/' + r.reference; a.textContent = r.reference; ref.replaceChildren(a);
    }
    cell(tr, r.text).className = 'free';
    return tr;
  }
  async function conversation() {
    const number = new URLSearchParams(location.search).get('number') || '';
    $('title').textContent = '與 ' + number + ' 的對話';
    try {
      const c = await api('/api/conversation?number=' + encodeURIComponent(number));
      const body = $('items'); body.replaceChildren();
      for (const item of c.items) {
        const tr = document.createElement('tr'); tr.className = item.kind;
        cell(tr, fmt(item.at_ms));
        cell(tr, item.kind === 'sent' ? '送出' : '收到');
        const ref = cell(tr, '—'), m = item.message, r = item.reply;
        const reference = m ? m.reference : r.reference;
        if (reference > 0) {
          const a = document.createElement('a'); a.href = '/messages/' + reference; a.textContent = reference; ref.replaceChildren(a);
        }
        cell(tr, m ? m.state : '—').className = 'state';
        cell(tr, m ? m.text : r.text).className = 'free';
        body.appendChild(tr);
      }
      labelCells(body);
      document.body.dataset.items = String(c.items.length);
    } catch (e) { showError(e.message); }
  }

  const reference = page === 'message' ? location.pathname.split('/').pop() : '';
  async function message() {
    try {
      const s = await api('/api/messages/' + reference);
      const m = s.message;
      $('title').textContent = '簡訊 ' + m.reference;
      rows($('fields'), [['狀態', m.state + (m.delivered_ms ? ' ' + fmt(m.delivered_ms) : '')], ['帳號', m.account], ['電話號碼', m.number],
        ['送出時間', fmt(m.submitted_ms)], ['內容', m.text, 'free'], ['轉送狀態', m.relayed ? m.relay_state_name : '—'], ['嘗試次數', m.attempts],
        ['下次嘗試', m.next_ms ? fmt(m.next_ms) : '—'], ['最後回應', [m.answer_text, m.answer]]]);
      showActions(m);
      $('conversation').href = '/conversation?number=' + encodeURIComponent(m.number);
      const rb = $('replies'); rb.replaceChildren();
      s.replies.forEach((r) => { const tr = document.createElement('tr'); cell(tr, fmt(r.received_ms)); cell(tr, r.sender); cell(tr, r.text).className = 'free'; rb.appendChild(tr); });
      labelCells(rb);
      $('noreplies').hidden = s.replies.length > 0;
      const at = $('attempts'); at.replaceChildren();
      s.attempts.forEach((a) => { const tr = document.createElement('tr'); cell(tr, fmt(a.at_ms)); cell(tr, a.verdict_name); said(cell(tr, ''), a.answer_text, a.answer); at.appendChild(tr); });
      labelCells(at);
      const rp = $('reports'); rp.replaceChildren();
      s.reports.forEach((r) => { const tr = document.createElement('tr'); cell(tr, fmt(r.at_ms)); cell(tr, r.kind_name); cell(tr, fmt(r.time_ms)); rp.appendChild(tr); });
      labelCells(rp);
    } catch (e) { showError(e.message); }
  }
  // Only the actions the store would take now are offered.
  function showActions(m) {
    $('retry').hidden = !m.can_retry;
    $('cancelling').hidden = !m.can_cancel;
    $('actions').hidden = !m.can_retry && !m.can_cancel;
    if (!m.can_cancel) $('confirm').hidden = true;
  }
  // A cancel is never undone: it is asked once more, with the reason.
  function askCancel() {
    const reason = $('reason').value.trim();
    if (!reason) { showError('取消原因：請填寫取消原因'); $('reason').focus(); return; }
    showError('');
    $('confirmtext').textContent = '確定取消傳送簡訊 ' + reference + '？取消後不再傳送。原因：「' + reason + '」';
    $('confirm').hidden = false;
    $('keep').focus();
  }
  async function act(action, fields, done) {
    try { await post('/api/messages/' + reference + '/' + action, fields); $('done').textContent = done; showError(''); message(); }
    catch (e) { showError(e.message); }
  }

  function auditRow(e) {
    const tr = document.createElement('tr');
    cell(tr, fmt(e.at_ms)); cell(tr, e.operator); cell(tr, e.action_name);
    const ref = cell(tr, '');
    if (e.reference > 0) {
      const a = document.createElement('a'); a.href = '/messages/' + e.reference; a.textContent = e.reference; ref.appendChild(a);
    }
    said(cell(tr, ''), e.detail_text, e.detail).className = 'free';
    return tr;
  }
  // The server checks the same; told here before the current password is spent.
  async function changePassword(e) {
    e.preventDefault();
    const f = new FormData($('passwordform'));
    const fresh = f.get('password'), bytes = new TextEncoder().encode(fresh).length;
    $('done').textContent = '';
    if (bytes < 8 || bytes > 128) { showError('新密碼：須為 8 到 128 位元組'); return; }
    if (fresh !== f.get('again')) { showError('再輸入一次新密碼：與新密碼不同'); return; }
    try {
      await post('/api/password', {current: f.get('current'), password: fresh, again: f.get('again')});
      showError(''); $('passwordform').reset(); $('done').textContent = '密碼已變更，下次登入請用新密碼';
    } catch (err) { showError(err.message); }
  }
  async function audit() {
    try {
      const a = await api('/api/audit');
      const body = $('audit'); body.replaceChildren();
      a.audit.forEach((e) => body.appendChild(auditRow(e)));
      labelCells(body);
    } catch (e) { showError(e.message); }
  }

  if (page === 'dashboard') { dashboard(); setInterval(dashboard, 2000); }
  if (page === 'messages' || page === 'replies') {
    $('search').addEventListener('submit', (e) => { e.preventDefault(); searchFromForm(); });
    $('more').addEventListener('click', () => search(true));
    $('csv').addEventListener('click', exportCsv);
    window.addEventListener('popstate', searchFromAddress);
    searchFromAddress();
  }
  if (page === 'conversation') conversation();
  if (page === 'message') {
    $('retry').addEventListener('click', () => act('retry', {}, '已排定立即重試'));
    $('cancel').addEventListener('click', askCancel);
    $('keep').addEventListener('click', () => { $('confirm').hidden = true; });
    $('confirmcancel').addEventListener('click', () => {
      $('confirm').hidden = true;
      act('cancel', {reason: $('reason').value.trim()}, '已取消傳送');
    });
    message();
  }
  if (page === 'audit') audit();
  if (page === 'password') $('passwordform').addEventListener('submit', changePassword);
})();
