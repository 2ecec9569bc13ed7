/*
 * QZHost: the page's side of the plug-in shell.
 *
 * Inside the plug-in (the web view puts window.__JUCE__.backend in the page) it carries the face's
 * parameter moves, gestures and saved text to the editor as "qz" events, hands the face the "qzState"
 * stream, keeps the face from fighting the plug-in over a parameter, and scales the face with a transform
 * to exactly the part of the window that shows. In an ordinary browser it does nothing and every call is
 * harmless.
 */
var QZHost = (function () {
  "use strict";

  var ECHO_MS = 250;        // a parameter the face moved ignores the stream's older echoes this long
  var UI_MAX = 8000;        // the plug-in keeps this many characters of the face's saved text
  var CLIP_STEP = 0.004;    // smaller changes of the visible share are noise
  var MIN_SCALE = 0.05;
  var SCALE_NEAR = 0.005;   // a window this close to one of the menu's sizes is shown as that size

  var backend = window.__JUCE__ && window.__JUCE__.backend;

  var H = {
    active: !!backend,
    clip: 1,
    touched: {},
    sr: 0,
    started: false,
  };

  function now() { return performance.now(); }

  function send(message) {
    try { backend.emitEvent("qz", message); } catch (e) { /* no host: nothing to tell */ }
  }

  H.set = function (id, v) {
    if (!H.started) return;
    H.touched[id] = now();
    send({ t: "set", id: id, v: v });
  };

  H.grab = function (id, on) {
    send({ t: "grab", id: id, v: !!on });
  };

  H.saveUi = function (text) {
    if (!H.started) return;
    send({ t: "ui", v: String(text).slice(0, UI_MAX) });
  };

  // The device pixels behind one CSS pixel, for drawing canvases sharp. WebKitGTK zooms the whole page by
  // the part of the desktop's scale that GTK's whole window scale leaves out (Xft/DPI over 96 beyond it,
  // the way KDE, XFCE and Cinnamon say 1.5), and devicePixelRatio does not count that zoom: at scale 1.5 it
  // says 1 while a CSS pixel covers 1.5 device pixels. Inside the plug-in the web view fills its window,
  // so the zoom is the window's width over the page's. A browser's window adds its own frame, so the
  // preview keeps devicePixelRatio.
  H.pixelRatio = function () {
    var ratio = window.devicePixelRatio || 1;
    if (!H.active || !(innerWidth > 0) || !(outerWidth > 0)) return ratio;
    var zoom = Math.round(outerWidth / innerWidth * 100) / 100;
    return zoom > 0.25 && zoom < 8 && zoom !== 1 ? ratio * zoom : ratio;
  };

  function plain(x) {
    if (x instanceof DataView) return Array.from(new Uint8Array(x.buffer, x.byteOffset, x.byteLength));
    if (ArrayBuffer.isView(x)) return Array.from(x);
    return x;
  }

  H.msg = function (v) {
    var copy = {};
    if (v && typeof v === "object") Object.keys(v).forEach(function (k) { copy[k] = plain(v[k]); });
    send({ t: "msg", v: copy });
  };

  H.fresh = function (id) {
    var t = H.touched[id];
    return t === undefined || now() - t > ECHO_MS;
  };

  var HOSTED_CSS = [
    "body.hosted{background:#050506}",
    // place-items: the window script centres the face; a browser that aligns block children would too
    "body.hosted.win{display:block!important;position:fixed;left:0;top:0;overflow:hidden;min-height:0;margin:0;" +
      "place-items:start}",
    "html:has(>body.hosted){overflow:hidden;background:#050506}",
    "[data-qzhost]{zoom:1!important}",
    "body.hosted .std{display:none}",
    ".qzHostHide{visibility:hidden!important}",
    "body.hosted #app{border-radius:0!important}",
    "body.hosted #source,body.hosted #play,body.hosted .mon{display:none!important}",
  ].join("\n");

  function addStyle(hide) {
    var style = document.createElement("style");
    style.id = "qzHostCss";
    style.textContent = HOSTED_CSS;
    document.head.appendChild(style);
    document.body.classList.add("hosted");
    (hide || []).forEach(function (sel) {
      document.querySelectorAll(sel).forEach(function (el) { el.classList.add("qzHostHide"); });
    });
  }

  // Faces read the scale as the app's zoom in their pointer and canvas maths; the real zoom stays 1 and a
  // transform does the scaling, because under zoom the web view keeps text at 9 px or more.
  function scaleAsZoom(app, scale) {
    app.style.removeProperty("zoom");
    app.setAttribute("data-qzhost", "");
    try {
      Object.defineProperty(app.style, "zoom", {
        configurable: true,
        get: function () { return String(scale()); },
        set: function () {},
      });
    } catch (e) { /* the face keeps a read/write zoom; the transform still scales it */ }
    var realStyle = window.getComputedStyle;
    window.getComputedStyle = function (el) {
      var cs = realStyle.apply(window, arguments);
      if (el !== app) return cs;
      return new Proxy(cs, {
        get: function (target, key) {
          if (key === "zoom") return String(scale());
          var v = target[key];
          return typeof v === "function" ? v.bind(target) : v;
        },
      });
    };
  }

  function sizeMenu() { return document.getElementById("winSize"); }

  function askedScale() {
    var menu = sizeMenu();
    if (!menu || menu.value === "fit") return 1;
    var z = Number(menu.value);
    return isFinite(z) && z !== 0 ? z : 1;
  }

  // The menu shows the window's scale, as one of its sizes when it is near one, else as a size of its own
  // placed in order among them.
  function showScale(z) {
    var menu = sizeMenu();
    if (!menu) return;
    var options = Array.prototype.slice.call(menu.options);
    var same = options.filter(function (opt) { return Math.abs(Number(opt.value) - z) < SCALE_NEAR; })[0];
    if (!same) {
      same = document.createElement("option");
      same.value = String(Math.round(z * 1000) / 1000);
      same.textContent = Math.round(z * 100) + " %";
      var after = options.filter(function (opt) { return !(Number(opt.value) < z); })[0];
      menu.insertBefore(same, after || null);
    }
    menu.value = same.value;
  }

  H.attach = function (o) {
    if (!H.active) return;
    var app = o.app, scale = 1, asked = 0, windowChanged = false;

    function fit() {
      var vw = innerWidth * H.clip, vh = innerHeight * H.clip;
      var z = Math.min(vw / o.width, vh / o.height);
      document.body.style.width = vw + "px";
      document.body.style.height = vh + "px";
      if (!(z > MIN_SCALE && isFinite(z))) return;
      scale = z;
      app.style.transformOrigin = "0 0";
      app.style.transform = "scale(" + z + ")";
    }

    function ask() {
      var z = askedScale();
      if (z === asked) return;
      asked = z;
      send({ t: "zoom", v: z });
    }

    // Until the first state message the page cannot tell a project that kept its window size from a new
    // instance, so it asks for no size before then.
    function onWindow() {
      fit();
      if (H.started) ask();
      else windowChanged = true;
    }

    // The project's window scale wins: the window keeps it and the menu shows it. A new instance (no
    // "winScale") takes the size the page remembers.
    function firstWindow(d) {
      var kept = d.winScale;
      if (typeof kept === "number" && isFinite(kept) && kept > 0) {
        showScale(kept);
        asked = askedScale();
      } else if (windowChanged) {
        ask();
      }
    }

    function onState(d) {
      if (!d || typeof d !== "object") return;
      if (!H.started) firstWindow(d);
      var c = d.clip;
      if (typeof c === "number" && c > 0.2 && c <= 1 && Math.abs(c - H.clip) > CLIP_STEP) {
        H.clip = c;
        fit();
      }
      if (d.sr) H.sr = d.sr;
      try {
        if (typeof d.ui === "string" && o.onUi) o.onUi(d.ui);
        if (o.onState) o.onState(d);
      } catch (e) { /* a face's fault never stops the stream */ }
      H.started = true;
    }

    addStyle(o.hide);
    scaleAsZoom(app, function () { return scale; });
    window.addEventListener("qzwindow", onWindow);
    window.addEventListener("resize", fit);
    if (window.ResizeObserver) new ResizeObserver(fit).observe(document.documentElement);
    try { backend.addEventListener("qzState", onState); } catch (e) { /* a bridge without events */ }
    fit();
    send({ t: "ready" });
  };

  function clamp(x, lo, hi) { return Math.min(Math.max(x, lo), hi); }
  function isObject(x) { return !!x && typeof x === "object" && !Array.isArray(x); }

  /*
   * A controller for faces built around one knob with two slots A and B. o.S is the face's state
   * { slot, slots: { A: { amt, preset }, B: { amt, preset } }, bypass }; the current slot's amount and
   * preset are the plug-in's "amount" and "character". Options: count, paint(), more(), take(p, d),
   * extra(), restore(u).
   */
  H.oneKnob = function (o) {
    var S = o.S, count = Math.max(1, o.count || 1), last = {};

    function current() { return S.slots[S.slot]; }
    function presetOf(x) { return clamp(Math.round(x), 0, count - 1); }

    function values() {
      var c = current(), v = { amount: c.amt, character: c.preset, bypass: S.bypass };
      var more = o.more ? o.more() : null;
      if (more) Object.keys(more).forEach(function (k) { v[k] = more[k]; });
      return v;
    }

    function push() {
      var v = values();
      Object.keys(v).forEach(function (k) {
        if (v[k] === last[k] || !H.started) return;
        last[k] = v[k];
        H.set(k, v[k]);
      });
    }

    function save() {
      var u = { slot: S.slot, slots: S.slots }, extra = o.extra ? o.extra() : null;
      if (extra) Object.keys(extra).forEach(function (k) { u[k] = extra[k]; });
      H.saveUi(JSON.stringify(u));
    }

    function restoreSlot(saved, slot) {
      if (isFinite(saved.amt) && typeof saved.amt === "number") slot.amt = clamp(saved.amt, 0, 1);
      if (isFinite(saved.preset) && typeof saved.preset === "number") slot.preset = presetOf(saved.preset);
    }

    function onUi(text) {
      var u;
      try { u = JSON.parse(text); } catch (e) { return; }
      if (!isObject(u)) return;
      var slots = isObject(u.slots) ? u.slots : {};
      ["A", "B"].forEach(function (k) {
        if (isObject(slots[k]) && S.slots[k]) restoreSlot(slots[k], S.slots[k]);
      });
      if (u.slot === "A" || u.slot === "B") S.slot = u.slot;
      if (o.restore) o.restore(u);
    }

    function onState(d) {
      var p = isObject(d && d.p) ? d.p : {}, c = current();
      var changed = typeof d.ui === "string";
      if (typeof p.amount === "number" && isFinite(p.amount) && H.fresh("amount") &&
          Math.abs(p.amount - c.amt) > 0.0001) {
        c.amt = clamp(p.amount, 0, 1);
        changed = true;
      }
      if (typeof p.character === "number" && isFinite(p.character) && H.fresh("character") &&
          Math.round(p.character) !== c.preset) {
        c.preset = presetOf(p.character);
        changed = true;
      }
      if (typeof p.bypass === "boolean" && H.fresh("bypass") && p.bypass !== S.bypass) {
        S.bypass = p.bypass;
        changed = true;
      }
      if (o.take && o.take(p, d)) changed = true;
      if (!changed) return;
      last = values();
      if (o.paint) o.paint();
    }

    return { push: push, save: save, onUi: onUi, onState: onState };
  };

  return H;
})();
