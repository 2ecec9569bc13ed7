/*
 * Zelvo: the series' small shared controls and number formats. zelvo-audio.js adds the preview's members
 * to the same object later, so this file only adds its own.
 *
 *   Zelvo.knob(parent, { label, min, max, def, value, log, step, fmt, onChange(v) })
 *       -> { el, get(), set(v, quiet) }
 *     a 122 x 122 knob, 276 degrees of travel from -138; drag 190 px for the whole travel (Shift: finer
 *     by 0.15), wheel 0.012 a step (Shift 0.002), arrows 0.01 (Shift 0.001), double-click to def, a click
 *     on the value opens a field: Enter or leaving it commits, Escape cancels. fmt(v) makes the text.
 *   Zelvo.seg(parent, { label, choices: [names], value, onChange(i) }) -> { el, get(), set(i, quiet) }
 *     a row of choice buttons, one pressed.
 *   Zelvo.parseNum("2.4k") -> 2400; a number at the start of a text, "k" for thousands; NaN otherwise
 *   Zelvo.fmtHz(2400) -> "2.40 kHz";  Zelvo.fmtDb(-3, 1) -> "-3.0 dB" (typographic minus)
 */
window.Zelvo = window.Zelvo || {};
(function (Z) {
  "use strict";

  var MINUS = "\u2212";
  var SVGNS = "http://www.w3.org/2000/svg";
  var BOX = 122, C = BOX / 2;
  var A0 = -138, SWEEP = 276, TICKS = 21;     // degrees clockwise from straight up
  var DRAG_PX = 190, FINE = 0.15;
  var WHEEL = 0.012, FINE_WHEEL = 0.002, KEY = 0.01, FINE_KEY = 0.001;

  function clamp(x, lo, hi) { return Math.min(Math.max(x, lo), hi); }
  function signed(text) { return text.replace("-", MINUS); }

  // ---- numbers ----------------------------------------------------------------------------------

  Z.parseNum = function (text) {
    var m = /^\s*([+\-\u2212]?)(\d+(?:\.\d*)?|\.\d+)\s*(k?)/i.exec(String(text));
    if (!m) return NaN;
    var x = parseFloat(m[2]) * (m[3] ? 1000 : 1);
    return m[1] === "-" || m[1] === MINUS ? -x : x;
  };

  // The unit is chosen on the rounded figure, so 99.97 reads "100 Hz", never "100.0 Hz".
  Z.fmtHz = function (hz) {
    if (Math.round(hz * 10) / 10 < 100) return signed(hz.toFixed(1)) + " Hz";
    if (Math.round(hz) < 1000) return Math.round(hz) + " Hz";
    var k = hz / 1000;
    if (Math.round(k * 100) / 100 < 10) return k.toFixed(2) + " kHz";
    return k.toFixed(1) + " kHz";
  };

  // A sign (plus, or the typographic minus) on every figure that is not zero once rounded; "0.0 dB" bare.
  Z.fmtDb = function (db, decimals) {
    var d = decimals === undefined ? 1 : decimals;
    var text = Math.abs(db).toFixed(d);
    if (Number(text) === 0) return text + " dB";
    return (db < 0 ? MINUS : "+") + text + " dB";
  };

  // ---- knob -------------------------------------------------------------------------------------

  function svg(tag, attrs, parent) {
    var el = document.createElementNS(SVGNS, tag);
    Object.keys(attrs).forEach(function (k) { el.setAttribute(k, attrs[k]); });
    if (parent) parent.appendChild(el);
    return el;
  }

  function polar(r, deg) {
    var a = deg * Math.PI / 180;
    return [C + r * Math.sin(a), C - r * Math.cos(a)];
  }

  function arc(r, d0, d1) {
    var p0 = polar(r, d0), p1 = polar(r, d1);
    return "M" + p0[0].toFixed(2) + " " + p0[1].toFixed(2) + " A" + r + " " + r + " 0 " +
      (d1 - d0 > 180 ? 1 : 0) + " 1 " + p1[0].toFixed(2) + " " + p1[1].toFixed(2);
  }

  function drawDial() {
    var root = svg("svg", { class: "zkDial", width: BOX, height: BOX, viewBox: "0 0 " + BOX + " " + BOX,
                            "aria-hidden": "true" });
    for (var i = 0; i < TICKS; i++) {
      var deg = A0 + SWEEP * i / (TICKS - 1), a = polar(54, deg), b = polar(i % 5 ? 50 : 48, deg);
      svg("line", { class: "zkTick", x1: a[0], y1: a[1], x2: b[0], y2: b[1], stroke: "#8a8478" }, root);
    }
    // colours as presentation attributes, so a face's style sheet overrides them
    svg("path", { class: "zkTrack", d: arc(44, A0, A0 + SWEEP), fill: "none", stroke: "#3a3630",
                  "stroke-width": 4, "stroke-linecap": "round" }, root);
    var value = svg("path", { class: "zkArc", fill: "none", stroke: "#cba35e", "stroke-width": 4,
                              "stroke-linecap": "round" }, root);
    svg("circle", { class: "zkCap", cx: C, cy: C, r: 34, fill: "#24221e", stroke: "#4a453c" }, root);
    var needle = svg("line", { class: "zkNeedle", x1: C, y1: C - 12, x2: C, y2: C - 30, stroke: "#ece6d6",
                               "stroke-width": 3, "stroke-linecap": "round" }, root);
    return {
      root: root,
      paint: function (t) {
        var deg = A0 + SWEEP * t;
        if (t > 0.002) value.setAttribute("d", arc(44, A0, deg));
        else value.removeAttribute("d");
        needle.setAttribute("transform", "rotate(" + deg.toFixed(2) + " " + C + " " + C + ")");
      },
    };
  }

  function travel(o) {
    return {
      to: function (x) {
        var t = o.log ? Math.log(x / o.min) / Math.log(o.max / o.min) : (x - o.min) / (o.max - o.min);
        return clamp(t, 0, 1);
      },
      from: function (t) {
        t = clamp(t, 0, 1);
        var x = o.log ? o.min * Math.pow(o.max / o.min, t) : o.min + (o.max - o.min) * t;
        return o.step ? Math.round(x / o.step) * o.step : x;
      },
    };
  }

  function el(tag, cls, text, parent) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    if (parent) parent.appendChild(e);
    return e;
  }

  function zoomOf(node) {
    var app = node.closest("#app") || document.getElementById("app");
    var z = app ? parseFloat(getComputedStyle(app).zoom) : 1;
    return z > 0 ? z : 1;
  }

  Z.knob = function (parent, o) {
    var tr = travel(o), def = o.def !== undefined ? o.def : o.min;
    var value = clamp(o.value !== undefined ? o.value : def, o.min, o.max);
    var fmt = o.fmt || function (x) { return signed(String(Math.round(x * 100) / 100)); };
    var root = el("div", "zKnob", undefined, parent);
    var dial = drawDial();
    var face = el("div", "zkFace", undefined, root);
    face.appendChild(dial.root);
    face.tabIndex = 0;
    face.setAttribute("role", "slider");
    face.setAttribute("aria-label", o.label || "");
    face.setAttribute("aria-valuemin", o.min);
    face.setAttribute("aria-valuemax", o.max);
    el("div", "zkLabel", o.label || "", root);
    var out = el("div", "zkValue", "", root);
    out.title = "Click to type a value";

    function paint() {
      var text = fmt(value);
      dial.paint(tr.to(value));
      out.textContent = text;
      face.setAttribute("aria-valuenow", value);
      face.setAttribute("aria-valuetext", text);
    }

    function set(x, quiet) {
      x = clamp(x, o.min, o.max);
      if (!(x === x) || x === value) return;
      value = x;
      paint();
      if (!quiet && o.onChange) o.onChange(value);
    }

    function nudge(dt) { set(tr.from(tr.to(value) + dt)); }

    bindDrag(face, nudge);
    face.addEventListener("dblclick", function () { set(def); });
    face.addEventListener("wheel", function (e) {
      e.preventDefault();
      var step = e.shiftKey ? FINE_WHEEL : WHEEL;
      nudge(e.deltaY < 0 ? step : -step);
    }, { passive: false });
    face.addEventListener("keydown", function (e) {
      var dir = { ArrowUp: 1, ArrowRight: 1, ArrowDown: -1, ArrowLeft: -1 }[e.key];
      if (!dir) return;
      e.preventDefault();
      nudge(dir * (e.shiftKey ? FINE_KEY : KEY));
    });
    out.addEventListener("click", function () { typeIn(out, set); });

    paint();
    return { el: root, get: function () { return value; }, set: set };
  };

  // Each move counts from the previous one, so pressing Shift mid-drag slows the knob without a jump.
  function bindDrag(face, nudge) {
    var drag = null;
    face.addEventListener("pointerdown", function (e) {
      face.setPointerCapture(e.pointerId);
      drag = { id: e.pointerId, y: e.clientY };
      face.focus();
      e.preventDefault();
    });
    face.addEventListener("pointermove", function (e) {
      if (!drag || e.pointerId !== drag.id) return;
      var dy = (drag.y - e.clientY) / zoomOf(face);
      drag.y = e.clientY;
      nudge(dy / DRAG_PX * (e.shiftKey ? FINE : 1));
    });
    function end(e) {
      if (!drag || e.pointerId !== drag.id) return;
      drag = null;
      if (face.hasPointerCapture(e.pointerId)) face.releasePointerCapture(e.pointerId);
    }
    face.addEventListener("pointerup", end);
    face.addEventListener("pointercancel", end);
  }

  function typeIn(out, set) {
    if (out.querySelector("input")) return;
    var shown = out.textContent, done = false;
    var input = el("input", "zkEntry");
    input.type = "text";
    input.value = shown;
    out.textContent = "";
    out.appendChild(input);
    input.focus();
    input.select();
    function finish(commit) {
      if (done) return;
      done = true;
      var x = Z.parseNum(input.value);
      out.textContent = shown;
      if (commit && isFinite(x)) set(x);
    }
    input.addEventListener("keydown", function (e) {
      if (e.key === "Enter") { e.preventDefault(); finish(true); }
      else if (e.key === "Escape") { e.preventDefault(); finish(false); }
      e.stopPropagation();
    });
    input.addEventListener("blur", function () { finish(true); });
    input.addEventListener("click", function (e) { e.stopPropagation(); });
  }

  // ---- segmented choice -------------------------------------------------------------------------

  Z.seg = function (parent, o) {
    var value = o.value || 0;
    var root = el("div", "zSeg", undefined, parent);
    root.setAttribute("role", "group");
    if (o.label) root.setAttribute("aria-label", o.label);
    var buttons = o.choices.map(function (name, i) {
      var b = el("button", "zSegBtn", name, root);
      b.type = "button";
      b.addEventListener("click", function () { set(i); });
      return b;
    });

    function paint() {
      buttons.forEach(function (b, i) { b.setAttribute("aria-pressed", i === value ? "true" : "false"); });
    }

    function set(i, quiet) {
      if (i === value || !(i >= 0 && i < buttons.length)) return;
      value = i;
      paint();
      if (!quiet && o.onChange) o.onChange(i);
    }

    paint();
    return { el: root, get: function () { return value; }, set: set };
  };
})(window.Zelvo);
