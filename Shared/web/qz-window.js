/*
 * QZWindow: a fixed window for a face designed at one size. The face opens at 100 % and is scaled as a
 * whole; nothing reflows. It fills the size menu, keeps the choice per face in local storage, applies the
 * scale and tells the page with "qzwindow" then "resize". Inside the plug-in the host bridge makes the
 * face's zoom read-only and asks the plug-in for a window of the chosen size instead.
 *
 *   QZWindow.init(app, w, h, key, sel)   window the element app at w x h under the storage key
 *   QZWindow.auto(key, w, h, palette)    the same for a page whose face is built at run time
 *   <script src="qz-window.js" data-auto="key" data-w="1180" data-h="760" data-palette="...">
 */
var QZWindow = (function () {
  "use strict";

  var SIZES = [
    ["0.75", "75 %"], ["0.9", "90 %"], ["1", "100 %"], ["1.1", "110 %"],
    ["1.25", "125 %"], ["1.5", "150 %"], ["fit", "Fit"],
  ];
  var STORE = "qzwin2.";
  var SETTLE_MS = 80;        // a window being dragged to size is refitted once it stops
  var MARGIN = 16;
  var FIT_MIN = 0.5, FIT_MAX = 2;

  var CSS = [
    "html:has(>body.win),body.win{height:100%}",
    "body.win{margin:0!important;padding:0!important;overflow:hidden;display:grid;place-items:center}",
    ".app.win{width:var(--w)!important;height:var(--h)!important;max-width:none;flex:none;" +
      "overflow:hidden!important;margin:0!important}",
    ".qzWinSize{font-family:inherit;font-size:11px}",
  ].join("\n");

  function addStyle() {
    if (document.getElementById("qzWinCss")) return;
    var style = document.createElement("style");
    style.id = "qzWinCss";
    style.textContent = CSS;
    document.head.appendChild(style);
  }

  function known(mode) {
    return SIZES.some(function (s) { return s[0] === mode; });
  }

  function load(key) {
    var mode = null;
    try { mode = localStorage.getItem(STORE + key); } catch (e) { /* no storage: start at 100 % */ }
    return known(mode) ? mode : "1";
  }

  function store(key, mode) {
    try { localStorage.setItem(STORE + key, mode); } catch (e) { /* applied, not kept */ }
  }

  function fillMenu(menu, mode, w, h) {
    menu.textContent = "";
    menu.classList.add("qzWinSize");
    SIZES.forEach(function (s) {
      var opt = document.createElement("option");
      opt.value = s[0];
      opt.textContent = s[1];
      menu.appendChild(opt);
    });
    menu.value = mode;
    menu.title = "Window size \u2014 designed at " + w + " \u00d7 " + h;
  }

  function zoomFor(mode, w, h) {
    var fit = Math.min(innerWidth / (w + MARGIN), innerHeight / (h + MARGIN));
    fit = Math.min(Math.max(fit, FIT_MIN), FIT_MAX);
    if (mode === "fit") return fit;
    if (mode === "1") return Math.min(1, fit);
    return Number(mode);
  }

  function init(app, w, h, key, sel) {
    var menu = sel || document.getElementById("winSize");
    var mode = load(key), own = false, timer = 0;

    function apply() {
      app.style.zoom = zoomFor(mode, w, h);
      own = true;
      try {
        window.dispatchEvent(new Event("qzwindow"));
        window.dispatchEvent(new Event("resize"));
      } finally {
        own = false;
      }
    }

    function onResize() {
      if (own || (mode !== "fit" && mode !== "1")) return;
      clearTimeout(timer);
      timer = setTimeout(apply, SETTLE_MS);
    }

    addStyle();
    document.body.classList.add("win");
    app.classList.add("win");
    app.style.setProperty("--w", w + "px");
    app.style.setProperty("--h", h + "px");
    if (menu) {
      fillMenu(menu, mode, w, h);
      menu.addEventListener("change", function () {
        // a size the menu was given from outside (the project's own window scale) is applied, not kept
        if (known(menu.value)) {
          mode = menu.value;
          store(key, mode);
        }
        apply();
      });
    }
    window.addEventListener("resize", onResize);
    apply();
  }

  function auto(key, w, h, palette) {
    function start() {
      var app = document.getElementById("app");
      if (!app || app.classList.contains("win")) return;
      if (palette && window.QZFinish) window.QZFinish.init(key, palette, document.getElementById("finish"));
      init(app, w, h, key);
    }
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
    else start();
  }

  var me = document.currentScript;
  if (me && me.hasAttribute("data-auto")) {
    auto(me.getAttribute("data-auto"), Number(me.getAttribute("data-w")) || 1180,
         Number(me.getAttribute("data-h")) || 760, me.getAttribute("data-palette"));
  }

  return { init: init, auto: auto, SIZES: SIZES };
})();
