// The files tests/host/qtractor.sh needs around Qtractor, in node (which the page's tests need already):
//   qtractor-session.mjs session OUT.qtr clap|lv2 PLUGIN TAKE.wav THRESHOLD RANGE RELEASE
//       a session (Qtractor's .qtr XML) with one stereo audio track holding the take from frame 0 and
//       the plug-in inserted and active, its settings in the plug-in's own state as Qtractor keeps it:
//       for the CLAP the state blob (qCompress'd, base64), for the LV2 the state's string property
//       (JUCE's base64). The blob is the product's state, "VC2!", length, the parameter tree's XML.
//       Qtractor's own parameter list (<params>) is left out on purpose: the values are to reach the
//       processor through the plug-in's state, which Qtractor restores before it activates the plug-in.
//   qtractor-session.mjs pad IN.wav OUT.wav FRAMES
//       IN (32-bit float) with FRAMES frames of silence before and after it: Qtractor fades in the first
//       period it plays and fades out the last one of a clip (to spare the ears a click), which on a
//       take that starts and ends with silence changes nothing.
//   qtractor-session.mjs state SESSION.qtr
//       prints the settings held in the state of the plug-in that Qtractor saved in SESSION.qtr, as
//       "threshold=.. range=.. release=..": what the plug-in's processor had when Qtractor saved.
//   qtractor-session.mjs compare GOT.wav WANT.wav
//       compares two WAVs of 32-bit float samples: the frames they share must be equal bit for bit, and
//       GOT may only be longer (Qtractor's export runs past the session's end), by silence. Prints what
//       it found; exits 1 on a difference.
import { readFileSync, writeFileSync } from "node:fs";
import { deflateSync, inflateSync } from "node:zlib";

const fail = (message) => {
    console.error(message);
    process.exit(2);
};

// JUCE's MemoryBlock base64 (not RFC 4648): "size." then 6 bits a character, least significant first
const juceTable = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
function juceToBase64(bytes) {
    const chars = Math.ceil((bytes.length * 8) / 6);
    let text = `${bytes.length}.`;
    for (let i = 0; i < chars; ++i) {
        let v = 0;
        for (let b = 0; b < 6; ++b) {
            const at = i * 6 + b;
            if (at >> 3 < bytes.length && (bytes[at >> 3] >> (at & 7)) & 1) v |= 1 << b;
        }
        text += juceTable[v];
    }
    return text;
}
function juceFromBase64(text) {
    const dot = text.indexOf(".");
    const size = parseInt(text.slice(0, dot), 10);
    if (!(size >= 0)) fail("not a JUCE base64 text");
    const bytes = Buffer.alloc(size);
    let pos = 0;
    for (const c of text.slice(dot + 1)) {
        const v = juceTable.indexOf(c);
        if (v < 0) fail(`not a JUCE base64 character: ${c}`);
        for (let b = 0; b < 6; ++b, ++pos)
            if ((v >> b) & 1 && pos >> 3 < size) bytes[pos >> 3] |= 1 << (pos & 7);
    }
    return bytes;
}

// Qt's qCompress: the length big-endian in four bytes, then a zlib stream
const qCompress = (bytes) => {
    const head = Buffer.alloc(4);
    head.writeUInt32BE(bytes.length);
    return Buffer.concat([head, deflateSync(bytes)]);
};
const qUncompress = (bytes) => inflateSync(bytes.subarray(4));

function productState(threshold, range, release) {
    const xml = '<?xml version="1.0" encoding="UTF-8"?>\r\n\r\n<QZPLUGIN>\r\n' +
        `  <PARAM id="threshold" value="${threshold}"/>\r\n  <PARAM id="range" value="${range}"/>\r\n` +
        `  <PARAM id="release" value="${release}"/>\r\n</QZPLUGIN>\r\n`;
    const text = Buffer.from(xml, "utf8");
    const head = Buffer.alloc(8);
    head.write("VC2!", 0, "latin1");
    head.writeUInt32LE(text.length, 4);
    return Buffer.concat([head, text, Buffer.from([0])]);
}

function settingsOf(blob) {
    if (blob.subarray(0, 4).toString("latin1") !== "VC2!") fail("the saved state is not the plug-in's");
    const xml = blob.subarray(8, 8 + blob.readUInt32LE(4)).toString("utf8");
    const value = (id) => (xml.match(new RegExp(`<PARAM id="${id}" value="([^"]*)"`)) || [])[1] ?? "missing";
    return `threshold=${value("threshold")} range=${value("range")} release=${value("release")}`;
}

const escape = (s) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");

function session(out, format, plugin, take, threshold, range, release) {
    const { data, channels } = floats(take);
    if (channels !== 2) fail(`${take}: ${channels} channels, not the stereo take`);
    const frames = data.length / channels;
    const blob = productState(threshold, range, release);
    let pluginXml;
    if (format === "clap") {
        pluginXml = `    <plugin type="CLAP">
     <filename>${escape(plugin)}</filename>
     <index>0</index>
     <label>Zelvo Gate Lite</label>
     <activated>true</activated>
     <configs>
      <config key="state">${qCompress(blob).toString("base64")}</config>
     </configs>
    </plugin>`;
    } else if (format === "lv2") {
        pluginXml = `    <plugin type="LV2">
     <filename>${escape(plugin)}</filename>
     <index>0</index>
     <label>Zelvo Gate Lite</label>
     <activated>true</activated>
     <configs>
      <config key="${escape(plugin)}:StateString" type="http://lv2plug.in/ns/ext/atom#String">${juceToBase64(blob)}</config>
     </configs>
    </plugin>`;
    } else fail(`no such plug-in format: ${format}`);
    const xml = `<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE qtractorSession>
<session version="Qtractor 0.9.31" name="zelvo">
 <properties>
  <sample-rate>48000</sample-rate>
  <tempo>120</tempo>
  <ticks-per-beat>960</ticks-per-beat>
  <beats-per-bar>4</beats-per-bar>
  <beat-divisor>2</beat-divisor>
 </properties>
 <state>
  <loop-start>0</loop-start>
  <loop-end>0</loop-end>
  <punch-in>0</punch-in>
  <punch-out>0</punch-out>
 </state>
 <devices>
  <audio-engine>
   <audio-bus name="Master" mode="duplex">
    <monitor>false</monitor>
    <channels>2</channels>
    <auto-connect>false</auto-connect>
   </audio-bus>
  </audio-engine>
 </devices>
 <tracks>
  <track name="Take" type="audio">
   <properties>
    <input-bus>Master</input-bus>
    <output-bus>Master</output-bus>
   </properties>
   <state>
    <mute>false</mute>
    <solo>false</solo>
    <record>false</record>
    <monitor>false</monitor>
    <gain>1</gain>
    <panning>0</panning>
   </state>
   <clips>
    <clip name="take">
     <properties>
      <name>take</name>
      <start>0</start>
      <offset>0</offset>
      <length>${frames}</length>
      <gain>1</gain>
      <panning>0</panning>
      <mute>false</mute>
      <fade-in type="Linear">0</fade-in>
      <fade-out type="Linear">0</fade-out>
     </properties>
     <audio-clip>
      <filename>${escape(take)}</filename>
     </audio-clip>
    </clip>
   </clips>
   <plugins>
${pluginXml}
   </plugins>
  </track>
 </tracks>
</session>
`;
    writeFileSync(out, xml);
}

function savedState(file) {
    const xml = readFileSync(file, "utf8");
    const clap = xml.match(/<config (?=[^>]*key="state")[^>]*>([^<]*)<\/config>/);
    if (clap) return settingsOf(qUncompress(Buffer.from(clap[1], "base64")));
    // Qtractor keeps an LV2's state as lilv's Turtle text, qCompress'd and in base64; the plug-in's
    // string property is in it
    // (Qt writes an element's attributes in no fixed order)
    const lv2 = xml.match(/<config (?=[^>]*key="urn:qtractor:state#key")[^>]*>([^<]*)<\/config>/);
    if (lv2) {
        const turtle = qUncompress(Buffer.from(lv2[1].replace(/\s+/g, ""), "base64")).toString("utf8");
        const text = turtle.match(/StateString>\s+"([0-9]+\.[^"]*)"/);
        if (!text) fail(`no state string of the plug-in in the LV2 state Qtractor saved:\n${turtle}`);
        return settingsOf(juceFromBase64(text[1]));
    }
    fail(`no state of the plug-in in ${file}`);
}

// the float samples of a WAV (format 3, 32 bits), interleaved, its channel count and rate
function floats(file) {
    const b = readFileSync(file);
    if (b.toString("latin1", 0, 4) !== "RIFF" || b.toString("latin1", 8, 12) !== "WAVE") fail(`${file} is not a WAV`);
    let pos = 12, channels = 0, format = 0, bits = 0, rate = 0;
    while (pos + 8 <= b.length) {
        const id = b.toString("latin1", pos, pos + 4), size = b.readUInt32LE(pos + 4);
        if (id === "fmt ") {
            format = b.readUInt16LE(pos + 8);
            channels = b.readUInt16LE(pos + 10);
            rate = b.readUInt32LE(pos + 12);
            bits = b.readUInt16LE(pos + 22);
            if (format === 0xfffe) format = b.readUInt16LE(pos + 32);
        } else if (id === "data") {
            if (format !== 3 || bits !== 32) fail(`${file}: not 32-bit float samples (format ${format}, ${bits} bits)`);
            const data = new Float32Array(b.buffer.slice(b.byteOffset + pos + 8, b.byteOffset + pos + 8 + size));
            return { data, channels, rate };
        }
        pos += 8 + size + (size & 1);
    }
    fail(`${file}: no data`);
}

function pad(inFile, outFile, frames) {
    const { data, channels, rate } = floats(inFile);
    const n = Number(frames);
    if (!(n >= 0)) fail(`not a number of frames: ${frames}`);
    const samples = new Float32Array(data.length + 2 * n * channels);
    samples.set(data, n * channels);
    const head = Buffer.alloc(44);
    head.write("RIFF", 0, "latin1");
    head.writeUInt32LE(36 + samples.byteLength, 4);
    head.write("WAVEfmt ", 8, "latin1");
    head.writeUInt32LE(16, 16);
    head.writeUInt16LE(3, 20); // IEEE float
    head.writeUInt16LE(channels, 22);
    head.writeUInt32LE(rate, 24);
    head.writeUInt32LE(rate * 4 * channels, 28);
    head.writeUInt16LE(4 * channels, 32);
    head.writeUInt16LE(32, 34);
    head.write("data", 36, "latin1");
    head.writeUInt32LE(samples.byteLength, 40);
    writeFileSync(outFile, Buffer.concat([head, Buffer.from(samples.buffer)]));
}

function compare(gotFile, wantFile) {
    const got = floats(gotFile), want = floats(wantFile);
    if (got.channels !== want.channels) fail(`${got.channels} channels against ${want.channels}`);
    const ch = got.channels, gotFrames = got.data.length / ch, wantFrames = want.data.length / ch;
    const shared = Math.min(gotFrames, wantFrames);
    let differ = 0, first = -1, worst = 0;
    for (let i = 0; i < shared * ch; ++i) {
        if (Object.is(got.data[i], want.data[i]) || got.data[i] === want.data[i]) continue;
        ++differ;
        if (first < 0) first = i;
        worst = Math.max(worst, Math.abs(got.data[i] - want.data[i]));
    }
    let tail = 0;
    for (let i = shared * ch; i < got.data.length; ++i) tail = Math.max(tail, Math.abs(got.data[i]));
    console.log(`${gotFrames} frames exported, ${wantFrames} rendered; ${differ} of the ${shared * ch} shared samples differ` +
        (differ ? ` (the first at frame ${Math.floor(first / ch)}: ${got.data[first]} for ${want.data[first]}; ` +
                  `the largest by ${worst})` : " (bit for bit)") +
        (gotFrames > wantFrames ? `; the ${gotFrames - wantFrames} frames past the take peak at ${tail}` : ""));
    if (gotFrames < wantFrames) {
        console.log("the export is shorter than the take");
        process.exit(1);
    }
    process.exit(differ === 0 && tail === 0 ? 0 : 1);
}

const [command, ...args] = process.argv.slice(2);
if (command === "session" && args.length === 7) session(...args);
else if (command === "pad" && args.length === 3) pad(...args);
else if (command === "state" && args.length === 1) console.log(savedState(args[0]));
else if (command === "compare" && args.length === 2) compare(...args);
else fail("usage: qtractor-session.mjs session OUT.qtr clap|lv2 PLUGIN TAKE.wav THRESHOLD RANGE RELEASE\n" +
          "       qtractor-session.mjs pad IN.wav OUT.wav FRAMES\n       qtractor-session.mjs state SESSION.qtr\n       qtractor-session.mjs compare GOT.wav WANT.wav");
