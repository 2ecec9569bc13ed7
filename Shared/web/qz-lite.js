/*
 * QZLite: the chassis shared by the Lite faces. It fills the header and the foot, builds a row of knobs,
 * switches and menus on the plate from a list of parameters that mirrors the plug-in's own, keeps the
 * current values, and talks to the plug-in through QZHost: inside the plug-in every move goes to the host,
 * in a browser preview nothing is sent.
 *
 *   var kit = QZLite.init({ id, name, tagline, full, preview, params, onChange(id, v), onState(d) });
 *   kit.v[id]                    current values (plus "bypass", 0 = on)
 *   kit.set(id, x, fromHost)     change a value; sent to the plug-in unless it came from there
 *   kit.meter(el, t)             show 0..1 as the height of a meter's bar
 *   kit.waiting()                hosted and no state for more than a second
 */
var QZLite = (function () {
  "use strict";

  var HOST = !!(window.QZHost && window.QZHost.active);
  var W = 900, H = 560;
  var SVGNS = "http://www.w3.org/2000/svg";
  var A0 = -2.36, SWEEP = 4.72;                 // the knob's travel, radians clockwise from straight up
  var DRAG_PX = 180, FINE_DRAG_PX = 700;        // vertical pixels for the whole travel
  var WHEEL = 0.01, KEY = 0.02, FINE_KEY = 0.005;
  var QUIET_MS = 1000;
  var MINUS = "\u2212";

  function clamp(x, lo, hi) { return Math.min(Math.max(x, lo), hi); }
  function now() { return performance.now(); }

  // ---- values and texts -------------------------------------------------------------------------

  function isKnob(s) { return !s.toggle && !s.choices; }

  function toPos(s, x) {
    if (s.log) return Math.log(x / s.min) / Math.log(s.max / s.min);
    return (x - s.min) / (s.max - s.min);
  }

  function fromPos(s, t) {
    t = clamp(t, 0, 1);
    var x = s.log ? s.min * Math.pow(s.max / s.min, t) : s.min + (s.max - s.min) * t;
    return s.step ? Math.round(x / s.step) * s.step : x;
  }

  function defaultText(s, x) {
    var r = Math.floor(x * 10 + 0.5) / 10;
    var text = String(r === 0 ? 0 : r).replace("-", MINUS);
    return s.unit ? text + " " + s.unit : text;
  }

  function valueText(s, x) { return s.fmt ? s.fmt(x) : defaultText(s, x); }

  function def(s) { return s.def !== undefined ? s.def : 0; }

  // The value a key gives knob s at value x: arrows step, Home and End go to the ends, and Delete or
  // Backspace back to the default, as hosts' own parameter panels do; null for any other key.
  function keyValue(s, e, x) {
    var step = e.shiftKey ? FINE_KEY : KEY;
    var dir = { ArrowUp: 1, ArrowRight: 1, ArrowDown: -1, ArrowLeft: -1 }[e.key];
    if (dir) return fromPos(s, toPos(s, x) + dir * step);
    if (e.key === "Home") return s.min;
    if (e.key === "End") return s.max;
    if (e.key === "Delete" || e.key === "Backspace") return def(s);
    return null;
  }

  // ---- drawing ----------------------------------------------------------------------------------

  function svg(tag, attrs, parent) {
    var el = document.createElementNS(SVGNS, tag);
    Object.keys(attrs).forEach(function (k) { el.setAttribute(k, attrs[k]); });
    if (parent) parent.appendChild(el);
    return el;
  }

  function point(r, a) { return (r * Math.sin(a)).toFixed(3) + " " + (-r * Math.cos(a)).toFixed(3); }

  function arcPath(r, a0, a1) {
    var large = a1 - a0 > Math.PI ? 1 : 0;
    return "M " + point(r, a0) + " A " + r + " " + r + " 0 " + large + " 1 " + point(r, a1);
  }

  function drawKnob(s) {
    var root = svg("svg", { viewBox: "-40 -40 80 80", class: "liteDial", "aria-hidden": "true" });
    var grad = svg("radialGradient", { id: "lk_" + s.id, cx: "35%", cy: "30%", r: "80%" },
                   svg("defs", {}, root));
    [["0", "var(--lite-metal2)"], [".5", "var(--lite-metal)"], ["1", "#4a3718"]].forEach(function (st) {
      svg("stop", { offset: st[0], style: "stop-color:" + st[1] }, grad);
    });
    svg("circle", { class: "lkDisc", r: 35 }, root);
    svg("path", { class: "lkTrack", d: arcPath(30, A0, -A0) }, root);
    var arc = svg("path", { class: "lkArc" }, root);
    svg("circle", { class: "lkCap", r: 23, fill: "url(#lk_" + s.id + ")" }, root);
    svg("circle", { class: "lkRing", r: 18 }, root);
    var needle = svg("line", { class: "lkNeedle", x1: 0, y1: -8, x2: 0, y2: -20 }, root);
    return { root: root, arc: arc, needle: needle };
  }

  function paintDial(d, s, t) {
    var a = A0 + t * SWEEP, from = s.bipolar ? 0 : A0;
    var lo = Math.min(from, a), hi = Math.max(from, a);
    if (hi - lo < 0.01) d.arc.removeAttribute("d");
    else d.arc.setAttribute("d", arcPath(30, lo, hi));
    d.needle.setAttribute("transform", "rotate(" + (a * 180 / Math.PI).toFixed(2) + ")");
  }

  function div(cls, text, parent) {
    var el = document.createElement("div");
    el.className = cls;
    if (text !== undefined) el.textContent = text;
    if (parent) parent.appendChild(el);
    return el;
  }

  // ---- the kit ------------------------------------------------------------------------------------

  function init(o) {
    var app = document.getElementById("app");
    var params = o.params || [];
    var v = { }, specs = {}, controls = [], lastState = now();

    params.forEach(function (s) { specs[s.id] = s; v[s.id] = def(s); });
    v.bypass = 0;

    function paint() { controls.forEach(function (c) { c.paint(); }); }

    function set(id, x, fromHost) {
      var s = specs[id];
      if (s && isKnob(s)) x = clamp(x, s.min, s.max);
      if (v[id] === x) return;
      v[id] = x;
      if (HOST && !fromHost) QZHost.set(id, (s ? s.toggle : id === "bypass") ? !!x : x);
      paint();
      if (o.onChange) o.onChange(id, x);
    }

    function meter(el, t) {
      var bar = el.firstElementChild;
      if (!bar || bar.tagName !== "I") bar = el.insertBefore(document.createElement("i"), el.firstChild);
      bar.style.height = (clamp(t, 0, 1) * 100) + "%";
    }

    function waiting() { return HOST && now() - lastState > QUIET_MS; }

    // Values from the plug-in are written straight into the state, never sent back.
    function intake(d) {
      lastState = now();
      var p = d.p && typeof d.p === "object" ? d.p : {}, changed = false;
      Object.keys(v).forEach(function (id) {
        var x = p[id];
        if (typeof x !== "number" && typeof x !== "boolean") return;
        x = Number(x);
        if (!isFinite(x) || !QZHost.fresh(id) || x === v[id]) return;
        v[id] = x;
        changed = true;
        if (o.onChange) o.onChange(id, x);
      });
      if (changed) paint();
      if (o.onState) o.onState(d);
    }

    function makeKnob(s, parent) {
      var el = div("liteKnob", undefined, parent);
      el.tabIndex = 0;
      el.setAttribute("role", "slider");
      el.setAttribute("aria-label", s.label);
      el.setAttribute("aria-valuemin", s.min);
      el.setAttribute("aria-valuemax", s.max);
      var dial = drawKnob(s);
      el.appendChild(dial.root);
      div("liteLabel", s.label, el);
      var out = div("liteValue", "", el);
      bindKnob(el, s);
      return {
        paint: function () {
          var x = v[s.id], text = valueText(s, x);
          paintDial(dial, s, clamp(toPos(s, x), 0, 1));
          out.textContent = text;
          el.setAttribute("aria-valuenow", x);
          el.setAttribute("aria-valuetext", text);
        },
      };
    }

    function zoom() {
      var z = parseFloat(getComputedStyle(app).zoom);
      return z > 0 ? z : 1;
    }

    function bindKnob(el, s) {
      var drag = null;
      function move(t) { set(s.id, fromPos(s, t)); }
      function pos() { return toPos(s, v[s.id]); }
      function end(e) {
        if (!drag || e.pointerId !== drag.id) return;
        drag = null;
        if (el.hasPointerCapture(e.pointerId)) el.releasePointerCapture(e.pointerId);
        if (HOST) QZHost.grab(s.id, false);
      }
      // only the primary button drags (a right or middle button is not a move), one pointer at a time
      el.addEventListener("pointerdown", function (e) {
        if (e.button !== 0 || drag) return;
        el.setPointerCapture(e.pointerId);
        drag = { id: e.pointerId, y: e.clientY, t: pos() };
        if (HOST) QZHost.grab(s.id, true);
        el.focus();
        e.preventDefault();
      });
      el.addEventListener("pointermove", function (e) {
        if (!drag || e.pointerId !== drag.id) return;
        move(drag.t + (drag.y - e.clientY) / zoom() / (e.shiftKey ? FINE_DRAG_PX : DRAG_PX));
      });
      el.addEventListener("pointerup", end);
      el.addEventListener("pointercancel", end);
      // a capture taken away (the window lost the pointer, an element took it) ends the drag and its gesture
      el.addEventListener("lostpointercapture", end);
      el.addEventListener("dblclick", function () { set(s.id, def(s)); });
      // a sideways wheel or swipe has no up or down: it leaves the knob alone
      el.addEventListener("wheel", function (e) {
        if (!e.deltaY) return;
        e.preventDefault();
        move(pos() + (e.deltaY < 0 ? WHEEL : -WHEEL));
      }, { passive: false });
      el.addEventListener("keydown", function (e) {
        var x = keyValue(s, e, v[s.id]);
        if (x === null) return;
        e.preventDefault();
        set(s.id, x);
      });
    }

    function makeSwitch(s, parent) {
      var wrap = div("liteSwitch", undefined, parent);
      var btn = document.createElement("button");
      btn.type = "button";
      btn.className = "liteBtn";
      btn.textContent = s.on || "On";
      btn.setAttribute("aria-label", s.label);
      btn.addEventListener("click", function () { set(s.id, v[s.id] === 0 ? 1 : 0); });
      wrap.appendChild(btn);
      div("liteLabel", s.label, wrap);
      return { paint: function () { btn.setAttribute("aria-pressed", v[s.id] !== 0 ? "true" : "false"); } };
    }

    function makeMenu(s, parent) {
      var wrap = div("liteMenu", undefined, parent);
      var sel = document.createElement("select");
      sel.className = "liteBtn";
      sel.setAttribute("aria-label", s.label);
      s.choices.forEach(function (name, i) {
        var opt = document.createElement("option");
        opt.value = String(i);
        opt.textContent = name;
        sel.appendChild(opt);
      });
      sel.addEventListener("change", function () { set(s.id, Number(sel.value)); });
      wrap.appendChild(sel);
      div("liteLabel", s.label, wrap);
      return {
        paint: function () { if (document.activeElement !== sel) sel.value = String(v[s.id]); },
      };
    }

    function makePower() {
      var btn = document.getElementById("litePower");
      if (!btn) return;
      btn.addEventListener("click", function () { set("bypass", v.bypass ? 0 : 1); });
      // one name, its state told once by "pressed": the On and Off it shows are not a second name
      if (!btn.hasAttribute("aria-label")) btn.setAttribute("aria-label", "Power");
      controls.push({
        paint: function () {
          btn.setAttribute("aria-pressed", v.bypass === 0 ? "true" : "false");
          btn.textContent = v.bypass === 0 ? "On" : "Off";
        },
      });
    }

    function fillChassis() {
      var name = app.querySelector(".liteName");
      if (name) {
        name.textContent = "";
        var b = document.createElement("b");
        b.textContent = o.name || "";
        name.appendChild(b);
        div("liteTagline", o.tagline || "Lite", name);
      }
      var seal = app.querySelector(".liteSeal");
      if (seal) seal.textContent = "Lite \u00b7 Free";
      var foot = app.querySelector(".liteFoot");
      if (foot) {
        foot.textContent = "";
        var status = document.createElement("span");
        status.id = "liteStatus";
        status.textContent = o.preview || "Preview: a sound to hear it with, in the browser";
        var get = document.createElement("span");
        get.className = "liteGet";
        get.textContent = "Get the full version";
        get.title = o.full || "";
        get.tabIndex = 0; // its title says what the full version adds: keyboard and screen-reader users reach it too
        foot.appendChild(status);
        foot.appendChild(get);
      }
    }

    fillChassis();
    var row = app.querySelector(".liteControls") || app.querySelector(".litePlate");
    params.forEach(function (s) {
      var make = s.toggle ? makeSwitch : s.choices ? makeMenu : makeKnob;
      controls.push(make(s, row));
    });
    makePower();
    if (HOST) QZHost.attach({ app: app, width: W, height: H, onState: intake });
    if (window.QZWindow) QZWindow.init(app, W, H, "qz-" + o.id);
    paint();

    return { v: v, set: set, meter: meter, HOST: HOST, waiting: waiting, specs: specs };
  }

  return { init: init, HOST: HOST };
})();
