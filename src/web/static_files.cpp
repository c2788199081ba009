/*
 * Serves the style sheet and the script from string literals, so no file is read when a request
 * comes and a change needs a new build. StaticFile picks the literal by exact name and sets its
 * content type and cache time. Both texts depend on the markup made elsewhere: classes such as
 * "cards", the ids "chart-box" and "live", the body's data-live attribute and the main element
 * have to keep their names on both sides.
 */
#include "web/static_files.h"

namespace kelvo::web {
namespace {

// The media query stays last: its rule for `main` has the same weight as the one near the top and
// wins only by coming later. Up to 640 pixels wide it turns each row of a table.cards into a block
// without column headings, with the first cell on a line of its own, so that cell should identify
// the row. In the search results it is the time.
constexpr std::string_view kStyle = R"css(
*{box-sizing:border-box}
body{margin:0;font:15px/1.4 system-ui,"DejaVu Sans",Arial,sans-serif;color:#1a1a1a;background:#f6f6f4}
header{display:flex;flex-wrap:wrap;align-items:center;gap:.5em 1em;padding:.5em 1em;background:#263238;color:#fff}
header nav a{color:#fff;text-decoration:none;margin-right:1em;padding:.2em 0}
header nav a.active{border-bottom:2px solid #ffca28}
header .logout{margin-left:auto;display:flex;gap:.5em;align-items:center}
header .live{background:#2e7d32;border-radius:3px;padding:0 .4em;font-size:.85em}
main{padding:1em;max-width:1200px;margin:0 auto}
h1{font-size:1.5em;margin:.3em 0}
h2{font-size:1.2em;margin:1.2em 0 .4em}
table{border-collapse:collapse;width:100%;background:#fff}
th,td{text-align:left;padding:.35em .5em;border-bottom:1px solid #ddd;vertical-align:top}
th{background:#eceff1}
td.num{text-align:right}
tr.gap td{background:#fff8e1;font-style:italic;color:#6d4c41}
tr.red td:first-child{border-left:5px solid #c62828}
tr.orange td:first-child{border-left:5px solid #ef6c00}
.scroll{overflow-x:auto}
.kind{display:inline-block;padding:0 .35em;margin:.1em 0;border-radius:3px;background:#eceff1;font-size:.9em}
.kind.disablement{background:#ffcdd2}
.kind.fault{background:#ffe0b2}
.note{display:inline-block;padding:0 .35em;border-radius:3px;background:#fff3e0;font-size:.85em}
.note.overdue,.note.stale{background:#ffcdd2}
.note.urgent{background:#ffe082}
.filters{display:flex;flex-wrap:wrap;gap:.5em 1em;align-items:flex-end;margin:.5em 0 1em}
.filters fieldset{border:1px solid #ccc;padding:.2em .5em}
.filters label{display:flex;flex-direction:column;font-size:.9em}
.filters label.check,fieldset label{flex-direction:row;gap:.3em;align-items:center;display:inline-flex;margin-right:.6em}
input,button{font:inherit;padding:.3em .5em}
button{background:#37474f;color:#fff;border:0;border-radius:3px;cursor:pointer}
.login{max-width:22em;margin:3em auto;background:#fff;padding:1.5em;border-radius:6px;box-shadow:0 1px 4px #0002}
.login form{display:flex;flex-direction:column;gap:.8em}
.login label{display:flex;flex-direction:column}
.error{color:#b71c1c;font-weight:bold}
.pager{display:flex;gap:1em;margin:.6em 0}
.chart-box{overflow-x:auto;overscroll-behavior-x:contain}
.chart{display:block;min-width:100%;height:auto;max-height:260px;background:#fff;border:1px solid #ddd}
.chart a.bar:hover rect{opacity:.7}
.legend{font-size:.85em}
.swatch{display:inline-block;width:.8em;height:.8em;margin:0 .2em 0 .6em;vertical-align:middle}
.c0{background:#c62828}.c1{background:#ef6c00}.c2{background:#2e7d32}.c3{background:#6a1b9a}.c4{background:#00838f}
.c5{background:#f9a825}.c6{background:#1565c0}.c7{background:#5d4037}.c8{background:#9e9e9e}
form.inline{display:flex;gap:.5em;align-items:center;flex-wrap:wrap}
@media (max-width:640px){
 main{padding:.5em}
 table.cards thead{display:none}
 table.cards,table.cards tbody{display:block}
 table.cards tr{display:block;border-bottom:1px solid #ddd;padding:.3em .4em}
 table.cards td{display:inline;border:0;padding:0 .6em 0 0}
 table.cards td:first-child{display:block;font-weight:600;padding-left:.3em}
 small{word-break:break-all}
}
)css";

// Live updates: the server says which panels changed; a page showing one of
// them fetches itself again (through the same authorized route) and puts the
// new content in place.
constexpr std::string_view kScript = R"js(
'use strict';
(function () {
  // A chart wider than its box (a phone) shows its newest periods first.
  function showNewest() {
    var box = document.getElementById('chart-box');
    if (box) box.scrollLeft = box.scrollWidth;
  }
  showNewest();
  var live = document.body.getAttribute('data-live');
  if (!live || !window.EventSource) return;
  var mark = document.getElementById('live');
  var source = new EventSource('/na-zywo');
  source.onopen = function () { if (mark) mark.hidden = false; };
  source.onerror = function () { if (mark) mark.hidden = true; };
  source.addEventListener('panels', function (event) {
    var ids = [];
    try { ids = JSON.parse(event.data); } catch (e) { return; }
    if (live !== 'all' && ids.indexOf(Number(live)) < 0) return;
    fetch(window.location.href, {credentials: 'same-origin'}).then(function (r) {
      if (!r.ok) throw new Error(r.status);
      return r.text();
    }).then(function (html) {
      var fresh = new DOMParser().parseFromString(html, 'text/html').querySelector('main');
      var main = document.querySelector('main');
      if (fresh && main) {
        main.replaceChildren.apply(main, Array.prototype.slice.call(fresh.childNodes));
        showNewest();
        document.body.setAttribute('data-updated', String(Date.now()));
      }
    }).catch(function () {});
  });
})();
)js";

}  // namespace

// The name is only compared with the two known ones and never becomes a path on disk. A new file
// needs a branch here and a route of its own in App::AddRoutes.
Response StaticFile(std::string_view name) {
  Response r;
  if (name == "style.css") {
    // The type has to be exact, because AddHeaders sends nosniff and browsers then refuse a style
    // sheet or script of another type.
    r.Set("Content-Type", "text/css; charset=utf-8");
    r.body = kStyle;
  } else if (name == "app.js") {
    r.Set("Content-Type", "text/javascript; charset=utf-8");
    // The script goes on to live updates only when the body has data-live. With "42" there, an
    // event carrying [7,42] makes the page fetch itself again and [7] does not; "all" reacts to
    // every list. The ids must be sent as JSON numbers, since indexOf compares without conversion.
    // Only the children of main are replaced, so listeners attached to the old ones are lost. A
    // failed fetch leaves the page as it was.
    r.body = kScript;
  } else {
    r.status = 404;
    // Leaves before the cache time is set, so AddHeaders marks the 404 no-store.
    return r;
  }
  // The content is the same for every user, so shared caches may keep it. For up to 300 seconds
  // after an update a browser may combine new pages with the old style or script.
  r.Set("Cache-Control", "public, max-age=300");
  return r;
}

}  // namespace kelvo::web
