// The mist gate: a stone gateway in the wall of an old keep. The portcullis is the gate, fog pours out
// under it while it is up, and the groove at the right shows the key level against the threshold notch.
// The wall, arch, flagstones, groove, brackets and the courtyard seen through the opening are drawn once
// per layout into an off-screen canvas.
// Each display frame moves the fog; a drawing copies the background back and redraws only the parts of the
// picture that changed since the last drawing (the opening, the fog out, each torch's light and flame, the
// key groove, the engraving), so an idle gate costs little. `GateScene.create(canvas, app)` gives
// { layout, step, draw, redraw, frame }.
var GateScene = (function () {
    'use strict';

    var BRONZE = '#cba35e', BRONZE_LIT = '#f1d9a0';
    var CORNER = 12;   // the scene's corner radius, CSS pixels, as its box's border radius
    var MAX_PUFFS = 90, MAX_RATIO = 2.5;
    // fog is soft: it is drawn at half a CSS pixel per pixel into a layer and laid over the scene, which
    // keeps a busy gate cheap at any window scale
    var FOG_RATIO = 0.5;

    // the same linear congruential sequence everywhere, so the wall and the fog look the same every time
    function sequence(seed) {
        var s = seed >>> 0;
        return function () {
            s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
            return s / 4294967296;
        };
    }

    function clamp(x, lo, hi) { return x < lo ? lo : x > hi ? hi : x; }

    /** Where everything sits for a canvas of W x H CSS pixels. */
    function geometry(W, H) {
        var g = { W: W, H: H, GY: Math.round(H - 36), CX: Math.round(W / 2), AW: 104, RISE: 74, TOPY: 54, RING: 22 };
        g.SY = g.TOPY + g.RISE;
        g.grooveX = Math.round(g.CX + g.AW + g.RING + 150);
        g.y0 = 52;
        g.y1 = g.GY - 26;
        g.torchX = [g.CX - (g.AW + g.RING + 54), g.CX + (g.AW + g.RING + 54)];
        g.torchY = 104;
        return g;
    }

    /** The groove's height for a level in dB (held to -80 to 0). */
    function grooveY(g, db) {
        return g.y1 - (clamp(db, -80, 0) + 80) / 80 * (g.y1 - g.y0);
    }

    /** The portcullis's lower edge for a lift from 0 (on the ground) to 1 (6 px below the crown). */
    function gateEdge(g, lift) {
        return g.GY - lift * (g.GY - g.TOPY - 6);
    }

    function openingPath(c, g) {
        c.beginPath();
        c.moveTo(g.CX - g.AW, g.GY);
        c.lineTo(g.CX - g.AW, g.SY);
        c.ellipse(g.CX, g.SY, g.AW, g.RISE, 0, Math.PI, 2 * Math.PI);
        c.lineTo(g.CX + g.AW, g.GY);
        c.closePath();
    }

    function grey(tone, warm) {
        return 'rgb(' + Math.round(tone + (warm || 0)) + ',' + Math.round(tone + 1) + ',' + Math.round(tone - (warm || 0)) + ')';
    }

    // ---- the background, once per layout ----

    function drawWall(c, g, rand) {
        c.fillStyle = '#1e211f';
        c.fillRect(0, 0, g.W, g.GY);
        for (var course = 0, top = g.GY - 21; top > -21; course++, top -= 21) {
            for (var x = -((course * 37) % 60); x < g.W;) {
                var w = 46 + Math.round(rand() * 38);
                var tone = 34 + Math.round(rand() * 16), warm = Math.round(rand() * 4);
                var grad = c.createLinearGradient(0, top, 0, top + 21);
                grad.addColorStop(0, grey(tone + 6, warm));
                grad.addColorStop(1, grey(tone - 8, warm));
                c.fillStyle = grad;
                c.fillRect(x + 1, top + 1, w - 2, 19);
                c.fillStyle = 'rgba(255,255,255,0.05)';
                c.fillRect(x + 1, top + 1, w - 2, 1);
                x += w;
            }
        }
        var v = c.createLinearGradient(0, 0, 0, g.GY);
        v.addColorStop(0, 'rgba(0,0,0,0.35)');
        v.addColorStop(0.5, 'rgba(0,0,0,0)');
        v.addColorStop(1, 'rgba(0,0,0,0.45)');
        c.fillStyle = v;
        c.fillRect(0, 0, g.W, g.GY);
        var r = c.createRadialGradient(g.CX, 0.55 * g.GY, 60, g.CX, 0.55 * g.GY, 0.62 * g.W);
        r.addColorStop(0, 'rgba(0,0,0,0)');
        r.addColorStop(1, 'rgba(0,0,0,0.45)');
        c.fillStyle = r;
        c.fillRect(0, 0, g.W, g.GY);
    }

    function drawArch(c, g, rand) {
        var step = Math.PI / 13;
        for (var i = 0; i < 13; i++) {
            var a0 = Math.PI + i * step + 0.004, a1 = Math.PI + (i + 1) * step - 0.004;
            var key = i === 6, reach = g.RING + (key ? 6 : 0);
            c.beginPath();
            c.ellipse(g.CX, g.SY, g.AW, g.RISE, 0, a0, a1);
            c.ellipse(g.CX, g.SY, g.AW + reach, g.RISE + reach, 0, a1, a0, true);
            c.closePath();
            c.fillStyle = grey(52 + Math.round(rand() * 12) + (key ? 10 : 0), 2);
            c.fill();
            c.strokeStyle = 'rgba(0,0,0,0.6)';
            c.lineWidth = 1;
            c.stroke();
        }
        [g.CX - g.AW - g.RING, g.CX + g.AW].forEach(function (x) {
            for (var y = g.GY; y > g.SY; y -= 30) {
                var top = Math.max(g.SY, y - 30);
                c.fillStyle = grey(50 + Math.round(rand() * 12), 2);
                c.fillRect(x, top, g.RING, y - top);
                c.strokeStyle = 'rgba(0,0,0,0.6)';
                c.strokeRect(x + 0.5, top + 0.5, g.RING - 1, y - top - 1);
            }
        });
    }

    function drawFlagstones(c, g) {
        var f = c.createLinearGradient(0, g.GY, 0, g.H);
        f.addColorStop(0, '#2a2d2a');
        f.addColorStop(1, '#141614');
        c.fillStyle = f;
        c.fillRect(0, g.GY, g.W, g.H - g.GY);
        c.strokeStyle = 'rgba(0,0,0,0.55)';
        c.lineWidth = 1;
        c.beginPath();
        [9, 21, 37].forEach(function (d) { c.moveTo(0, g.GY + d + 0.5); c.lineTo(g.W, g.GY + d + 0.5); });
        // joints every 64 px along the ground line, fanning out towards the viewer
        for (var k = -Math.ceil(g.CX / 64) - 1; k <= Math.ceil(g.CX / 64) + 1; k++) {
            c.moveTo(g.CX + k * 64, g.GY);
            c.lineTo(g.CX + k * 64 * 1.8, g.H);
        }
        c.stroke();
        c.fillStyle = 'rgba(0,0,0,0.7)';
        c.fillRect(0, g.GY - 1, g.W, 2);
    }

    // a slot with round ends, from arcs: roundRect is missing from older WebKit (and so from some web views)
    function slotPath(c, x, y0, y1, r) {
        c.beginPath();
        c.arc(x, y0 + r, r, Math.PI, 2 * Math.PI);
        c.arc(x, y1 - r, r, 0, Math.PI);
        c.closePath();
    }

    function drawGroove(c, g) {
        var x = g.grooveX;
        slotPath(c, x, g.y0 - 6, g.y1 + 6, 6);
        c.fillStyle = '#070807';
        c.fill();
        c.strokeStyle = 'rgba(203,163,94,0.22)';
        c.stroke();
        c.strokeStyle = BRONZE;
        c.lineWidth = 1;
        c.beginPath();
        for (var db = 0; db >= -80; db -= 20) {
            var y = Math.round(grooveY(g, db)) + 0.5;
            c.moveTo(x - 16, y);
            c.lineTo(x - 10, y);
        }
        c.stroke();
    }

    function drawBrackets(c, g) {
        g.torchX.forEach(function (x) {
            var y = g.torchY;
            c.fillStyle = '#121413';
            c.fillRect(x - 3, y + 6, 6, 30);
            c.strokeStyle = '#121413';
            c.lineWidth = 3;
            c.beginPath();
            c.moveTo(x, y + 12);
            c.lineTo(x + (x < g.CX ? -14 : 14), y + 30);
            c.stroke();
            c.beginPath();
            c.moveTo(x - 9, y - 2);
            c.lineTo(x + 9, y - 2);
            c.lineTo(x + 5, y + 7);
            c.lineTo(x - 5, y + 7);
            c.closePath();
            c.fillStyle = '#3a3228';
            c.fill();
        });
    }

    function buildBackground(g, ratio) {
        var canvas = document.createElement('canvas');
        canvas.width = Math.round(g.W * ratio);
        canvas.height = Math.round(g.H * ratio);
        var c = canvas.getContext('2d');
        c.setTransform(ratio, 0, 0, ratio, 0, 0);
        var rand = sequence(17);
        drawWall(c, g, rand);
        drawArch(c, g, rand);
        drawFlagstones(c, g);
        drawGroove(c, g);
        drawBrackets(c, g);
        drawCourtyard(c, g);
        cutCorners(c, g, [0, 0, g.W, g.H]);
        return canvas;
    }

    // The scene's rounded corners: what lies outside them is made transparent, so the box's own rounded
    // background shows there, as a rounded clip would show it. Only the corner squares that meet `box`.
    function cutCorners(c, g, box) {
        var squares = [[0, 0], [g.W - CORNER, 0], [0, g.H - CORNER], [g.W - CORNER, g.H - CORNER]]
            .map(function (o) { return [o[0], o[1], o[0] + CORNER, o[1] + CORNER]; })
            .filter(function (q) { return meets(q, box); });
        if (!squares.length) return;
        c.save();
        c.beginPath();
        squares.forEach(function (q) { c.rect(q[0], q[1], CORNER, CORNER); });
        c.clip();
        c.globalCompositeOperation = 'destination-in';
        c.beginPath();
        c.moveTo(CORNER, 0);
        c.arcTo(g.W, 0, g.W, g.H, CORNER);
        c.arcTo(g.W, g.H, 0, g.H, CORNER);
        c.arcTo(0, g.H, 0, 0, CORNER);
        c.arcTo(0, 0, g.W, 0, CORNER);
        c.closePath();
        c.fillStyle = '#000';
        c.fill();
        c.restore();
    }

    // ---- what moves ----

    function makeDrift(g) {
        var rand = sequence(9), puffs = [];
        for (var i = 0; i < 26; i++)
            puffs.push({ u: rand(), v: rand(), r: 26 + rand() * 30, phase: rand() * 2 * Math.PI, speed: 0.2 + rand() * 0.5 });
        return puffs;
    }

    // a soft disc drawn once per layout and stamped for every puff and pool of light: far cheaper than
    // a fresh gradient each time
    function sprite(ratio, rgb) {
        var size = Math.ceil(64 * ratio), canvas = document.createElement('canvas');
        canvas.width = canvas.height = size;
        var c = canvas.getContext('2d'), grad = c.createRadialGradient(size / 2, size / 2, 0, size / 2, size / 2, size / 2);
        grad.addColorStop(0, 'rgba(' + rgb + ',1)');
        grad.addColorStop(0.5, 'rgba(' + rgb + ',0.5)');
        grad.addColorStop(1, 'rgba(' + rgb + ',0)');
        c.fillStyle = grad;
        c.fillRect(0, 0, size, size);
        return canvas;
    }

    function fogLayer(s) {
        var c = s.layer.getContext('2d');
        c.setTransform(1, 0, 0, 1, 0, 0);
        c.clearRect(0, 0, s.layer.width, s.layer.height);
        c.setTransform(FOG_RATIO, 0, 0, FOG_RATIO, 0, 0);
        return c;
    }

    // lays the part of the fog layer from (x0, y0) to (x1, y1), in CSS pixels, over the scene
    function overlay(c, layer, x0, y0, x1, y1) {
        var k = FOG_RATIO, w = layer.canvas.width, h = layer.canvas.height;
        var sx = Math.max(0, Math.floor(x0 * k)), sy = Math.max(0, Math.floor(y0 * k));
        var ex = Math.min(w, Math.ceil(x1 * k)), ey = Math.min(h, Math.ceil(y1 * k));
        if (ex > sx && ey > sy) c.drawImage(layer.canvas, sx, sy, ex - sx, ey - sy, sx / k, sy / k, (ex - sx) / k, (ey - sy) / k);
    }

    function stamp(c, image, x, y, rx, ry, alpha) {
        c.globalAlpha = alpha;
        c.drawImage(image, x - rx, y - ry, 2 * rx, 2 * ry);
        c.globalAlpha = 1;
    }

    // the moonlit courtyard and its far wall, seen through the opening: still, so part of the background
    function drawCourtyard(c, g) {
        c.save();
        openingPath(c, g);
        c.clip();
        var court = c.createRadialGradient(g.CX, g.GY, 0, g.CX, g.GY, 1.3 * (g.GY - g.TOPY));
        court.addColorStop(0, '#5f7f7b');
        court.addColorStop(0.5, '#26393a');
        court.addColorStop(1, '#0d1515');
        c.fillStyle = court;
        c.fillRect(g.CX - g.AW, g.TOPY, 2 * g.AW, g.GY - g.TOPY);
        c.fillStyle = '#0a1010';
        var wallTop = g.GY - 52;
        c.fillRect(g.CX - g.AW, wallTop, 2 * g.AW, 52);
        for (var t = -3; t <= 3; t++) c.fillRect(g.CX + t * 30 - 7, wallTop - 12, 14, 12);
        c.restore();
    }

    // the fog drifting in the courtyard, each puff at its phase in `phases`, and piled against the bars
    function drawFog(c, g, s, F, O, phases) {
        var layer = fogLayer(s);
        s.drift.forEach(function (p, k) {
            var x = g.CX - g.AW + p.u * 2 * g.AW + 14 * Math.sin(phases[k]);
            var y = g.TOPY + 30 + p.v * (g.GY - g.TOPY - 40) + 6 * Math.cos(0.7 * phases[k]);
            stamp(layer, s.fog, x, y, p.r, p.r, 0.16 * F);
        });
        overlay(c, layer, g.CX - g.AW, g.TOPY, g.CX + g.AW, g.GY);
        var pile = c.createLinearGradient(0, g.GY, 0, g.GY - 70);
        pile.addColorStop(0, 'rgba(214,230,226,' + 0.32 * F * (1 - 0.6 * O) + ')');
        pile.addColorStop(1, 'rgba(214,230,226,0)');
        c.fillStyle = pile;
        c.fillRect(g.CX - g.AW, g.GY - 70, 2 * g.AW, 70);
    }

    function drawPortcullis(c, g, edge) {
        var bars = c.createLinearGradient(0, -2.5, 0, 2.5);
        bars.addColorStop(0, '#4b5250');
        bars.addColorStop(1, '#151918');
        for (var j = 0; j < 7; j++) {
            var cy = edge - 14 - j * 26;
            if (cy - 2.5 < g.TOPY - 4) break;
            c.save();
            c.translate(0, cy);
            c.fillStyle = bars;
            c.fillRect(g.CX - g.AW, -2.5, 2 * g.AW, 5);
            c.restore();
        }
        var top = edge - (g.GY - g.TOPY + 20), bottom = edge - 8;
        for (var k = 0; k < 9; k++) {
            var x = g.CX - g.AW + (k + 0.5) * 2 * g.AW / 9;
            var iron = c.createLinearGradient(x - 3, 0, x + 3, 0);
            iron.addColorStop(0, '#1a1e1d');
            iron.addColorStop(0.45, '#5c6461');
            iron.addColorStop(1, '#141716');
            c.fillStyle = iron;
            c.beginPath();
            c.moveTo(x - 3, top);
            c.lineTo(x + 3, top);
            c.lineTo(x + 3, bottom);
            c.lineTo(x, edge);
            c.lineTo(x - 3, bottom);
            c.closePath();
            c.fill();
        }
        var shade = c.createLinearGradient(0, g.TOPY, 0, g.TOPY + 34);
        shade.addColorStop(0, 'rgba(0,0,0,0.75)');
        shade.addColorStop(1, 'rgba(0,0,0,0)');
        c.fillStyle = shade;
        c.fillRect(g.CX - g.AW, g.TOPY - 2, 2 * g.AW, 36);
    }

    // fog that has come out under the portcullis: made while the gate is open, then left to spread
    function emitFog(s, g, v, edge) {
        var gap = Math.max(0, g.GY - edge - 2);
        if (!(v.active || v.open > 0.02)) return;
        var k = v.active ? v.keyShare : 0.2;
        s.budget += v.dt * v.open * (6 + 34 * k) * Math.min(1, gap / 18);
        while (s.budget >= 1 && s.out.length < MAX_PUFFS) {
            var x = g.CX + (s.rand() * 2 - 1) * (g.AW - 10);
            s.out.push({
                x: x, y: g.GY - 4 - s.rand() * Math.min(gap, 30),
                vx: (x - g.CX) * 0.35 + (s.rand() * 2 - 1) * 6, vy: 3 + s.rand() * 6,
                r: 14 + s.rand() * 10, age: 0, life: 3 + s.rand() * 2.5,
            });
            s.budget -= 1;
        }
        s.budget = Math.min(s.budget, 1);
    }

    // every puff out drifts, slows, spreads and fades; one older than its life is gone
    function moveOutflow(s, dt) {
        s.out = s.out.filter(function (p) {
            p.age += dt;
            p.x += p.vx * dt;
            p.y += p.vy * dt;
            p.vy *= Math.exp(-0.6 * dt);
            p.vx *= Math.exp(-0.15 * dt);
            p.r += 14 * dt;
            return p.age <= p.life;
        });
    }

    function puffAlpha(g, p) {
        return 0.13 * Math.sin(Math.PI * p.age / p.life) * Math.min(1, Math.min(p.x, g.W - p.x) / 90) *
            Math.min(1, (g.H - p.y) / 16);
    }

    // the puffs that show (the faintest are left out), and the box around them (null: none shows)
    function showingPuffs(g, s) {
        var shown = { puffs: [], box: null };
        s.out.forEach(function (p) {
            var alpha = puffAlpha(g, p);
            if (alpha < 0.004) return;
            shown.puffs.push({ p: p, alpha: alpha });
            shown.box = union(shown.box, [p.x - 1.6 * p.r, p.y - 0.55 * p.r, p.x + 1.6 * p.r, p.y + 0.55 * p.r]);
        });
        return shown;
    }

    // the part of the scene the fog out lights, in CSS pixels: the fog layer's whole pixels, below the crown
    function outflowBox(g, s) {
        var box = showingPuffs(g, s).box, k = FOG_RATIO;
        return box && [Math.floor(box[0] * k) / k, Math.floor(Math.max(box[1], g.TOPY) * k) / k,
                       Math.ceil(box[2] * k) / k, Math.ceil(box[3] * k) / k];
    }

    function drawOutflow(c, g, s) {
        var layer = fogLayer(s), shown = showingPuffs(g, s), box = shown.box;
        shown.puffs.forEach(function (q) { stamp(layer, s.fog, q.p.x, q.p.y, 1.6 * q.p.r, 0.55 * q.p.r, q.alpha); });
        // only below the crown
        if (box) overlay(c, layer, box[0], Math.max(box[1], g.TOPY), box[2], box[3]);
    }

    function flicker(t, i) { return 0.85 + 0.15 * Math.sin(9 * t + 2 * i) * Math.sin(5.3 * t + i); }

    // a torch's flame at view v: flickering, or at its mean height and light where the view is steady
    // (the product of the two sines averages 0)
    function flameOf(v, i) { return v.steady ? 0.85 : flicker(v.t, i); }

    // a torch's pool of light flickers with its flame while sound comes; where none comes (at rest, and in
    // a host running on silence) and in a steady view it holds at the flame's mean
    function lightHeld(v) { return v.steady || !v.sounding; }
    function lightOf(v, i) { return lightHeld(v) ? 0.85 : flicker(v.t, i); }

    // Still's pool of fog under an open gate, in place of the puffs: its strength follows the openness, to
    // the step a drawing could show
    var POOL_ALPHA = 0.22;
    function poolStrength(v) { return Math.round(50 * clamp(v.open, 0, 1)) / 50; }

    function drawPool(c, g, strength) {
        if (!(strength > 0)) return;
        c.save();
        c.translate(g.CX, g.GY + 6);
        c.scale(1.45 * g.AW, 24);
        var pool = c.createRadialGradient(0, 0, 0, 0, 0, 1);
        pool.addColorStop(0, 'rgba(214,230,226,' + POOL_ALPHA * strength + ')');
        pool.addColorStop(1, 'rgba(214,230,226,0)');
        c.fillStyle = pool;
        c.fillRect(-1, -1, 2, 2);
        c.restore();
    }

    var ENGRAVING_X = 22;   // where the engraving's lines start, CSS pixels
    var GLOW = 120;   // the radius of a torch's pool of light, CSS pixels

    // a torch's pool of light on the wall, as bright as the flame's flicker f
    function drawLight(c, g, s, f, i) {
        stamp(c, s.glow, g.torchX[i], g.torchY - 2, GLOW, GLOW, 0.2 * f);
    }

    // A held pool of light, stretched once onto a canvas of its own in whole device pixels of the scene:
    // { image, x, y } (where it lies on the scene's canvas).
    function heldLightImage(s, g, i) {
        if (s.held[i]) return s.held[i];
        var r = s.ratio, x = (g.torchX[i] - GLOW) * r, y = (g.torchY - 2 - GLOW) * r, size = 2 * GLOW * r;
        var x0 = Math.floor(x), y0 = Math.floor(y), image = document.createElement('canvas');
        image.width = Math.ceil(x + size) - x0;
        image.height = Math.ceil(y + size) - y0;
        image.getContext('2d').drawImage(s.glow, x - x0, y - y0, size, size);
        s.held[i] = { image: image, x: x0, y: y0 };
        return s.held[i];
    }

    // A held pool of light laid by its part inside region d (device pixels) only, one to one: a web view
    // takes a drawn image's whole box as changed, whatever the clip, so laying the whole pool where the
    // opening's drift is redrawn would make it show both pools' boxes again, most of the picture. Copied
    // one to one, any part of the image lays the same pixels as the whole.
    function drawHeldLight(c, g, s, f, i, d) {
        var held = heldLightImage(s, g, i), img = held.image;
        var x0 = Math.max(d[0], held.x, 0), y0 = Math.max(d[1], held.y, 0);
        var x1 = Math.min(d[2], held.x + img.width, s.canvas.width), y1 = Math.min(d[3], held.y + img.height, s.canvas.height);
        if (x1 <= x0 || y1 <= y0) return;
        c.save();
        c.setTransform(1, 0, 0, 1, 0, 0);
        c.globalAlpha = 0.2 * f;
        c.drawImage(img, x0 - held.x, y0 - held.y, x1 - x0, y1 - y0, x0, y0, x1 - x0, y1 - y0);
        c.restore();
    }

    function drawFlame(c, g, f, i) {
        var x = g.torchX[i], y = g.torchY - 2;
        var h = 15 * f, flame = c.createLinearGradient(0, y, 0, y - h);
        flame.addColorStop(0, '#ffb347');
        flame.addColorStop(1, 'rgba(255,236,180,0.2)');
        c.fillStyle = flame;
        c.beginPath();
        c.moveTo(x - 6, y);
        c.quadraticCurveTo(x - 5, y - h * 0.5, x, y - h);
        c.quadraticCurveTo(x + 5, y - h * 0.5, x + 6, y);
        c.closePath();
        c.fill();
    }

    function setFont(c, size, weight, spacing) {
        c.font = weight + ' ' + size + 'px Montserrat, sans-serif';
        if ('letterSpacing' in c) c.letterSpacing = spacing || '0px';
    }


    function drawKey(c, g, v) {
        var x = g.grooveX, y = grooveY(g, v.active ? v.keyDb : -80);
        if (y < g.y1 - 0.5) {
            c.strokeStyle = 'rgba(214,236,232,0.78)';
            c.lineWidth = 6;
            c.lineCap = 'round';
            c.beginPath();
            c.moveTo(x, y);
            c.lineTo(x, g.y1);
            c.stroke();
            c.lineCap = 'butt';
        }
        var ty = grooveY(g, v.threshold), lit = v.active && v.keyDb > v.threshold;
        c.fillStyle = lit ? BRONZE_LIT : BRONZE;
        c.beginPath();
        c.moveTo(x + 9, ty);
        c.lineTo(x + 17, ty - 5);
        c.lineTo(x + 17, ty + 5);
        c.closePath();
        c.fill();
        setFont(c, 9, 500);
        c.textBaseline = 'middle';
        c.textAlign = 'left';
        c.fillText(v.thresholdText, x + 21, ty);
        setFont(c, 8, 600, '2px');
        c.textAlign = 'center';
        c.textBaseline = 'alphabetic';
        c.fillStyle = BRONZE;
        c.fillText('KEY', x, g.y0 - 16);
    }

    // the engraving at the top left, a line each: [text, font size, weight, letter spacing, colour, top]
    function engravingLines(v) {
        return [[v.bypass ? 'THE GATE \u00b7 BYPASSED' : 'THE GATE', 9, 600, '2px', BRONZE, 18],
                [v.open > 0.5 || v.bypass ? 'Open' : 'Shut', 19, 400, '0.5px', '#e9ece6', 32],
                [v.reductionText, 10.5, 500, '0px', '#b0b7ae', 58]];
    }

    // a line's font, set from its start and top
    function setEngravingFont(c, line) {
        c.textAlign = 'left';
        c.textBaseline = 'top';
        setFont(c, line[1], line[2], line[3]);
    }

    function drawEngravingLine(c, line) {
        setEngravingFont(c, line);
        c.fillStyle = line[4];
        c.fillText(line[0], ENGRAVING_X, line[5]);
    }

    /**
     * The box the ink of an engraving line covers, measured once for each text in its font (the reduction
     * has some twelve hundred texts at most), with a pixel to spare; null where the web view cannot measure ink.
     * A web view takes a text's whole box as changed, whatever the clip: boxed by its ink, a line is
     * drawn only into the regions that meet its ink, and never into the left pool of light's at rest.
     */
    function inkBox(s, line) {
        var key = line.slice(0, 4).join('|'), ink = s.inks.get(key);
        if (ink === undefined) {
            var c = s.canvas.getContext('2d');
            c.save();
            setEngravingFont(c, line);
            var m = c.measureText(line[0]);
            c.restore();
            // from the line's start and top: left, up, right (the advance, letter spacing and all, if wider)
            // and down
            ink = 'actualBoundingBoxRight' in m
                ? [m.actualBoundingBoxLeft, m.actualBoundingBoxAscent, Math.max(m.actualBoundingBoxRight, m.width),
                   m.actualBoundingBoxDescent]
                : null;
            s.inks.set(key, ink);
        }
        var x = ENGRAVING_X, y = line[5];
        return ink && [x - ink[0] - 1, y - ink[1] - 1, x + ink[2] + 1, y + ink[3] + 1];
    }

    // ---- which parts changed ----

    // boxes are [x0, y0, x1, y1] in CSS pixels
    function union(a, b) {
        if (!a) return b;
        if (!b) return a;
        return [Math.min(a[0], b[0]), Math.min(a[1], b[1]), Math.max(a[2], b[2]), Math.max(a[3], b[3])];
    }

    function meets(a, b) { return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3]; }

    // boxes that overlap become the one box around them, until none overlaps another
    function merged(boxes) {
        var out = boxes.slice();
        for (var i = 0; i < out.length; i++) {
            for (var j = i + 1; j < out.length; j++) {
                if (!meets(out[i], out[j])) continue;
                out[i] = union(out[i], out[j]);
                out.splice(j, 1);
                j = i;   // the grown box may now meet one passed over
            }
        }
        return out;
    }

    // a pixel's breadth around every part: antialiased edges reach into the next pixel
    function padded(b) { return b && [b[0] - 1, b[1] - 1, b[2] + 1, b[3] + 1]; }

    /**
     * The picture's parts for view v, in drawing order: each with the box it may paint (null: nothing) and
     * a look, the values its pixels depend on beyond the background: a part whose look is unchanged
     * paints the same pixels again. `slow` marks what moves on its own at rest (the drift, the torches);
     * `still` is what else such a part shows (the portcullis, the fog's strength), to the nearest step that
     * could show: a portcullis settling by less than a hundredth of a pixel waits for the next slow drawing.
     * The slow parts that cover much of the picture (the opening's drift, the pools of light) show the state
     * in `shown` (see `slowerState`), which at rest moves on every other slow drawing.
     */
    function parts(g, s, v, edge, shown) {
        var F = v.active ? 0.45 + 0.55 * v.keyShare : 0.45;
        var keyY = grooveY(g, v.active ? v.keyDb : -80), ty = grooveY(g, v.threshold);
        if (v.still) {
            // Still shows a change once it moves something by half a device pixel: the portcullis's edge
            // and the key's mark in such steps, the fog's strength in fiftieths
            var half = 2 * s.ratio;
            edge = Math.round(edge * half) / half;
            keyY = Math.round(keyY * half) / half;
            F = Math.round(F * 50) / 50;
        }
        var list = [
            { name: 'opening', slow: true, box: [g.CX - g.AW, g.TOPY, g.CX + g.AW, g.GY],
              look: [shown.drifted, F, v.open, edge].join(),
              still: [F.toFixed(3), v.open.toFixed(3), edge.toFixed(2)].join(),
              draw: function (c) {
                  c.save();
                  openingPath(c, g);
                  c.clip();
                  drawFog(c, g, s, F, v.open, shown.phases);
                  drawPortcullis(c, g, edge);
                  c.restore();
              } },
            { name: 'outflow', box: outflowBox(g, s), look: s.out.length ? s.outMoved : 0,
              draw: function (c) { drawOutflow(c, g, s); } },
        ];
        if (v.still) {
            var pool = poolStrength(v);
            list.push({ name: 'pool', box: pool > 0 ? [g.CX - 1.45 * g.AW, g.GY - 18, g.CX + 1.45 * g.AW, g.GY + 30] : null,
                        look: pool, draw: function (c) { drawPool(c, g, pool); } });
        }
        g.torchX.forEach(function (x, i) {
            var f = flameOf(v, i), lit = shown.lights[i], y = g.torchY - 2, held = lightHeld(v);
            list.push({ name: 'light' + i, torch: 'light', slow: true, box: [x - GLOW, y - GLOW, x + GLOW, y + GLOW],
                        look: [lit, held].join(),
                        draw: function (c, d) { if (held) drawHeldLight(c, g, s, lit, i, d); else drawLight(c, g, s, lit, i); } });
            list.push({ name: 'flame' + i, torch: 'flame', slow: true, box: [x - 6, y - 15 * f, x + 6, y], look: f,
                        draw: function (c) { drawFlame(c, g, f, i); } });
        });
        list.push({ name: 'key', box: [g.grooveX - 4, Math.min(keyY - 4, ty - 8, g.y0 - 26), g.grooveX + 21 + 48,
                                       Math.max(g.y1 + 4, ty + 8)],
                    look: [keyY, ty, v.active && v.keyDb > v.threshold, v.thresholdText].join(),
                    draw: function (c) { drawKey(c, g, v); } });
        engravingLines(v).forEach(function (line, k) {
            list.push({ name: 'engraving' + k, box: inkBox(s, line) || [20, 14, 240, 76], look: line.join(),
                        draw: function (c) { drawEngravingLine(c, line); } });
        });
        list.forEach(function (p) {
            p.box = padded(p.box);
            p.still = p.still || '';
            p.look = String(p.look);
        });
        return list;
    }

    function isLight(p) { return p.torch === 'light'; }
    function isFlame(p) { return p.torch === 'flame'; }

    // what the slower parts show at view v: the drift as it is now (its frame count and each puff's phase)
    // and each torch's light as bright as its flame
    function slowerState(g, s, v) {
        return { drifted: s.drifted, phases: s.drift.map(function (p) { return p.phase; }),
                 lights: g.torchX.map(function (x, i) { return lightOf(v, i); }) };
    }

    // --- The compositor: which parts changed since the last drawing, and the regions they cover
    // painted again over the background. Each works on a scene's state s (see `create`).

    // the device pixels a box covers, whole
    function pixels(s, b) {
        var r = s.ratio;
        return [Math.floor(b[0] * r), Math.floor(b[1] * r), Math.ceil(b[2] * r), Math.ceil(b[3] * r)];
    }

    // the parts whose look changed since the last drawing: the boxes they painted and will paint (device
    // pixels), and whether only the slow motion moved
    function changed(s, now) {
        var dirty = [], slowOnly = true;
        now.forEach(function (p, i) {
            var was = s.shown && s.shown[i];
            if (was && was.look === p.look) return;
            if (!p.slow || !was || was.still !== p.still) slowOnly = false;
            [p.box, was && was.box].forEach(function (b) { if (b) dirty.push(pixels(s, b)); });
        });
        return { dirty: dirty, slowOnly: slowOnly };
    }

    // The background with the pools of light as the parts now show them, for regions where nothing but
    // the lights and the flames meets: there the flames are drawn over a copy of it, never the lights'
    // image again. A web view takes a drawn image's whole box as changed, whatever the clip, so a
    // flame's box redrawn with its light under it would make it show both lights' boxes again.
    function litBackground(s, now) {
        var lights = now.filter(isLight);
        var look = lights.map(function (p) { return p.look; }).join();
        if (s.lit && s.litLook === look) return s.lit;
        if (!s.lit) {
            s.lit = document.createElement('canvas');
            s.lit.width = s.canvas.width;
            s.lit.height = s.canvas.height;
        }
        var c = s.lit.getContext('2d');
        c.setTransform(1, 0, 0, 1, 0, 0);
        c.clearRect(0, 0, s.lit.width, s.lit.height);
        c.drawImage(s.bg, 0, 0);
        c.setTransform(s.ratio, 0, 0, s.ratio, 0, 0);
        lights.forEach(function (p) { p.draw(c, [0, 0, s.lit.width, s.lit.height]); });
        s.litLook = look;
        return s.lit;
    }

    // A region whose edge cuts through a flame takes the whole flame: a path's antialiased edge drawn
    // under a clip can come out a shade off the same edge drawn whole (images, the rest of the picture,
    // come out the same either way). The flames are small, so the regions grow by little.
    function withWholeFlames(s, dirty, now) {
        var flames = now.filter(isFlame).map(function (p) { return pixels(s, p.box); });
        return dirty.map(function (d) {
            flames.forEach(function (f) { if (meets(d, f)) d = union(d, f); });
            return d;
        });
    }

    // redraws the regions (device pixels) with the parts now, and keeps what they show
    function paint(s, dirty, now) {
        var canvas = s.canvas, c = canvas.getContext('2d'), g = s.g;
        dirty = withWholeFlames(s, merged(dirty), now);
        // each region on its own, clipped to one whole-pixel rectangle: under such a clip every
        // drawing lays down exactly the pixels it would without one
        merged(dirty).forEach(function (d) {
            var x0 = Math.max(0, d[0]), y0 = Math.max(0, d[1]);
            var w = Math.min(canvas.width, d[2]) - x0, h = Math.min(canvas.height, d[3]) - y0;
            if (w <= 0 || h <= 0) return;
            c.save();
            c.setTransform(1, 0, 0, 1, 0, 0);
            c.beginPath();
            c.rect(x0, y0, w, h);
            c.clip();
            // where only the torches meet, the lights come with the background: they do not overlap
            // each other or a flame of the other torch, so drawn first they leave the same pixels as
            // drawn in turn
            var met = now.filter(function (p) { return p.box && meets(d, pixels(s, p.box)); });
            var torchesOnly = met.length && met.every(function (p) { return isLight(p) || isFlame(p); });
            // the background's pixels as they are, its transparent corners too: laid on cleared pixels,
            // and only the region's. A "copy" drawing, or one whose box covers the canvas, tells a web
            // view that the whole canvas changed, and it then shows the whole canvas again.
            c.clearRect(x0, y0, w, h);
            c.drawImage(torchesOnly ? litBackground(s, now) : s.bg, x0, y0, w, h, x0, y0, w, h);
            c.setTransform(s.ratio, 0, 0, s.ratio, 0, 0);
            met.forEach(function (p) { if (!(torchesOnly && isLight(p))) p.draw(c, [x0, y0, x0 + w, y0 + h]); });
            // fog spreading into a corner stays inside it
            cutCorners(c, g, [d[0] / s.ratio, d[1] / s.ratio, d[2] / s.ratio, d[3] / s.ratio]);
            c.restore();
        });
        s.shown = now.map(function (p) { return { look: p.look, still: p.still, box: p.box }; });
    }


    /**
     * The scene on a canvas. `layout()` measures the canvas and rebuilds the background; `step(v)` moves the
     * fog by v.dt, every display frame; `draw(v, o)` brings the canvas to view v, redrawing only the parts
     * that changed, and tells what it did: "none" (nothing changed), "held" (only the drift and the torches
     * moved and o.slowDue was false: the canvas keeps the last drawing), "slow" (drawn, and only the drift
     * and the torches had moved) or "drawn". `frame(v)` is both. At rest the flames move on every slow
     * drawing and the drift on every other one, while the pools of light hold: together they would cover
     * most of the picture, which costs a web view without a GPU far more to show than the flames alone.
     * `redraw(v)` draws the whole canvas again as it shows now (for tests that compare).
     * A view is { dt, t (s), lift, open, keyDb, keyShare, active, bypass, threshold, red, thresholdText,
     * reductionText, steady, still, sounding }: steady, nothing moves for its own sake (the torches at
     * their mean, the drift where it is); still, steady and without puffs, a pool of fog under an open gate
     * instead, and what moves with the sound shown in steps of half a device pixel; sounding, sound comes
     * (the pools of light flicker only then).
     */
    function create(canvas, app) {
        // the scene's whole state, read and written by its functions and by the compositor
        var s = {
            canvas: canvas,
            g: null, ratio: 1,                       // geometry (CSS pixels) and device pixels per CSS pixel
            bg: null, lit: null, litLook: null,      // the background, and it with the pools of light as shown
            layer: null, fog: null, glow: null,      // the fog's layer and the fog's and the lights' sprites
            held: [],                                // each held pool of light, stretched once to its size
            drift: null, drifted: 0,                 // the opening's drift and how many steps it has taken
            out: [], outMoved: 0, budget: 0,         // the puffs leaving the gate, their steps, puffs owed
            rand: sequence(23),
            shown: null,                             // what each part showed at the last drawing
            slower: null, slowerMoved: false,        // what the slow parts show, and whether they moved last
            inks: new Map(),                         // the engraving's measured ink boxes
        };

        // device pixels per CSS pixel: the host bridge knows the web view's own zoom inside the plug-in
        function pixelRatio() {
            return window.QZHost && QZHost.pixelRatio ? QZHost.pixelRatio() : window.devicePixelRatio || 1;
        }

        function zoomOf() {
            var z = parseFloat(app && window.getComputedStyle(app).zoom);
            return z > 0 && isFinite(z) ? z : 1;
        }

        function layout() {
            var W = canvas.clientWidth, H = canvas.clientHeight;
            if (!W || !H) return false;
            s.ratio = Math.min(pixelRatio() * zoomOf(), MAX_RATIO);
            canvas.width = Math.round(W * s.ratio);
            canvas.height = Math.round(H * s.ratio);
            s.g = geometry(W, H);
            s.bg = buildBackground(s.g, s.ratio);
            s.lit = null;
            s.held = [];
            s.layer = document.createElement('canvas');
            s.layer.width = Math.ceil(W * FOG_RATIO);
            s.layer.height = Math.ceil(H * FOG_RATIO);
            s.fog = sprite(FOG_RATIO, '214,230,226');
            s.glow = sprite(s.ratio * 2, '255,170,90');
            if (!s.drift) s.drift = makeDrift(s.g);
            s.shown = null;
            return true;
        }

        // A steady view keeps the drift where it is; a still one makes no puffs (its pool stands for them)
        // and lets none linger
        function step(v) {
            if (!s.g && !layout()) return;
            var g = s.g;
            if (!v.steady) {
                s.drift.forEach(function (p) { p.phase += v.dt * p.speed; });
                if (v.dt > 0) s.drifted += 1;
            }
            if (v.still) {
                s.out = [];
                return;
            }
            emitFog(s, g, v, gateEdge(g, v.lift));
            moveOutflow(s, v.dt);
            if (v.dt > 0) s.outMoved += 1;
        }

        function draw(v, o) {
            if (!s.g && !layout()) return 'none';
            var g = s.g, edge = gateEdge(g, v.lift), slower = slowerState(g, s, v);
            var now = parts(g, s, v, edge, slower), c = changed(s, now);
            if (!s.shown) c = { dirty: [[0, 0, canvas.width, canvas.height]], slowOnly: false };
            if (!c.dirty.length) return 'none';
            if (c.slowOnly && !(o && o.slowDue)) return 'held';
            if (c.slowOnly && s.slowerMoved) {
                // the drift and the pools of light moved at the last slow drawing: they wait for the next
                now = parts(g, s, v, edge, s.slower);
                c.dirty = changed(s, now).dirty;
                s.slowerMoved = false;
            } else {
                s.slower = slower;
                s.slowerMoved = true;
            }
            paint(s, c.dirty, now);
            return c.slowOnly ? 'slow' : 'drawn';
        }

        function redraw(v) {
            if (!s.g && !layout()) return;
            var g = s.g;
            paint(s, [[0, 0, canvas.width, canvas.height]], parts(g, s, v, gateEdge(g, v.lift), s.slower || slowerState(g, s, v)));
        }

        return {
            layout: layout, step: step, draw: draw, redraw: redraw,
            frame: function (v) { step(v); return draw(v, { slowDue: true }); },
            /** The next drawing redraws everything, its texts measured again (the page's fonts arrived). */
            invalidate: function () {
                s.shown = null;
                s.inks.clear();
            },
            get geometry() { return s.g; },
            get puffs() { return s.out.length; },
            get ratio() { return s.ratio; },
            /** Device pixels the portcullis's edge moves for a lift of 1. */
            get liftPixels() { return s.g ? (gateEdge(s.g, 0) - gateEdge(s.g, 1)) * s.ratio : 0; },
        };
    }

    return { create: create, geometry: geometry, grooveY: grooveY, gateEdge: gateEdge, sequence: sequence };
})();
