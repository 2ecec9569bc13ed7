/*
 * audacity-lv2-host: loads an LV2 plug-in and gates a WAV file through it the way Debian bookworm's
 * Audacity 3.2.4 does, so that the plug-in can be checked against that host without starting it.
 *
 *   audacity-lv2-host BUNDLE URI IN.wav OUT.wav [--block N]
 *   audacity-lv2-host --compare OUT.wav REF.wav SHIFT
 *
 * What Audacity 3.2.4 does, as its source has it (src/effects/lv2: LV2FeaturesList, LV2InstanceFeaturesList,
 * LV2Wrapper, LV2Instance, LV2Ports; libraries/lib-audio-graph/EffectStage):
 * - When it scans a new plug-in it makes one instance at 44100 Hz, connects its ports, activates and
 *   deactivates it, and frees it. An instance that cannot be made there marks the plug-in "incompatible",
 *   and it is never offered.
 * - Features, in this order: ui:noUserResize, ui:fixedSize, ui:idleInterface, ui:makeResident,
 *   buf-size:boundedBlockLength, buf-size:fixedBlockLength, the old uri-map, urid:map, urid:unmap, log:log,
 *   the external UI's Widget, then options:options (and worker:schedule only for a plug-in with a worker).
 * - Options: buf-size:sequenceSize 8192 as a 4-byte atom:Int; buf-size:minBlockLength 1,
 *   maxBlockLength 1048576 (less where the plug-in names a smaller one) and nominalBlockLength, each
 *   typed atom:Int but held in a size_t, so 8 bytes long; param:sampleRate as a 4-byte atom:Float.
 *   nominalBlockLength is 1048576 at the scan and the block size (8192 by default) when it processes.
 * - Ports: the latency port is connected to the latency it reads, then again, with every other control
 *   port, to the effect's settings (inputs, at their defaults) or to one shared scratch float (outputs), so
 *   it never reads the latency and does not remove it: the gated audio comes back late by the latency.
 *   Every atom port gets a buffer of max(8192, rsz:minimumSize) bytes; before each run the input's holds
 *   a sequence with a time:Position (speed 1, frame 0) where the port supports it, and the output's a
 *   header that claims the whole buffer. Audio ports are connected only just before each run, to where
 *   that block lies in the track, so their addresses change from block to block.
 * - It runs blocks of 8192 samples (its LV2 buffer-size setting), the last one shorter.
 *
 * --compare checks OUT against REF moved SHIFT samples later (sample n of OUT against n - SHIFT of REF,
 * where both exist), prints the largest difference and the lag at which the two agree best, and exits 1
 * unless the files are as long, REF is not near silence (a peak over 0.1) and they agree within 1e-6.
 */
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/port-props/port-props.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/time/time.h>
#include <lv2/ui/ui.h>
/* Audacity still passes the old uri-map feature, so this host does too */
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <lv2/uri-map/uri-map.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#define EXTERNAL_UI_WIDGET "http://kxstudio.sf.net/ns/lv2ext/external-ui#Widget"
#define EXTERNAL_UI_OLD "http://lv2plug.in/ns/extensions/ui#external"
#define MAKE_RESIDENT LV2_UI_PREFIX "makeResident"
#define NOMINAL_BLOCK_LENGTH LV2_BUF_SIZE_PREFIX "nominalBlockLength"

/* Audacity's own constants: its largest block, its default LV2 buffer size, its atom sequence size */
#define AUDACITY_MAX_BLOCK 1048576
#define AUDACITY_BUFFER_SIZE 8192
#define AUDACITY_SEQ_SIZE 8192
#define AUDACITY_SCAN_RATE 44100.0

static void fail(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fprintf(stderr, "audacity-lv2-host: ");
    vfprintf(stderr, fmt, ap);
    fprintf(stderr, "\n");
    va_end(ap);
    exit(2);
}

/* ---- WAV files: 32-bit float written; 16/24/32-bit PCM and 32-bit float read ---- */

typedef struct {
    int channels;
    int rate;
    int64_t frames;
    float** data; /* one array per channel */
} Audio;

static uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
static uint16_t le16(const unsigned char* p) { return (uint16_t)(p[0] | p[1] << 8); }

static Audio read_wav(const char* path)
{
    FILE* f = fopen(path, "rb");
    if (!f) fail("cannot open %s", path);
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    unsigned char* bytes = malloc((size_t)size);
    if (!bytes || fread(bytes, 1, (size_t)size, f) != (size_t)size) fail("cannot read %s", path);
    fclose(f);
    if (size < 12 || memcmp(bytes, "RIFF", 4) || memcmp(bytes + 8, "WAVE", 4)) fail("%s is not a WAV file", path);
    int format = 0, channels = 0, rate = 0, bits = 0;
    const unsigned char* samples = NULL;
    uint32_t sample_bytes = 0;
    for (long at = 12; at + 8 <= size;) {
        uint32_t length = le32(bytes + at + 4);
        const unsigned char* body = bytes + at + 8;
        if (at + 8 + (long)length > size) length = (uint32_t)(size - at - 8);
        if (!memcmp(bytes + at, "fmt ", 4) && length >= 16) {
            format = le16(body);
            channels = le16(body + 2);
            rate = (int)le32(body + 4);
            bits = le16(body + 14);
            if (format == 0xFFFE && length >= 26) format = le16(body + 24); /* extensible: its sub-format */
        } else if (!memcmp(bytes + at, "data", 4)) {
            samples = body;
            sample_bytes = length;
        }
        at += 8 + (long)length + (length & 1);
    }
    if (!samples || channels < 1) fail("%s has no audio", path);
    if (!((format == 3 && bits == 32) || (format == 1 && (bits == 16 || bits == 24 || bits == 32))))
        fail("%s: WAV format %d with %d bits is not read here", path, format, bits);
    Audio a = {channels, rate, sample_bytes / (uint32_t)(channels * bits / 8), NULL};
    a.data = calloc((size_t)channels, sizeof(float*));
    for (int c = 0; c < channels; ++c) a.data[c] = calloc((size_t)a.frames + 1, sizeof(float));
    for (int64_t i = 0; i < a.frames; ++i)
        for (int c = 0; c < channels; ++c) {
            const unsigned char* p = samples + (i * channels + c) * (bits / 8);
            float v;
            if (format == 3) {
                uint32_t u = le32(p);
                memcpy(&v, &u, 4);
            } else if (bits == 16) v = (float)(int16_t)le16(p) / 32768.0f;
            else if (bits == 24) v = (float)((int32_t)((uint32_t)p[0] << 8 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 24) >> 8) / 8388608.0f;
            else v = (float)((double)(int32_t)le32(p) / 2147483648.0);
            a.data[c][i] = v;
        }
    free(bytes);
    return a;
}

static void put32(FILE* f, uint32_t v) { unsigned char b[4] = {v, v >> 8, v >> 16, v >> 24}; fwrite(b, 1, 4, f); }
static void put16(FILE* f, uint16_t v) { unsigned char b[2] = {v, v >> 8}; fwrite(b, 1, 2, f); }

static void write_wav(const char* path, const Audio* a)
{
    FILE* f = fopen(path, "wb");
    if (!f) fail("cannot write %s", path);
    const uint32_t data_bytes = (uint32_t)(a->frames * a->channels * 4);
    fwrite("RIFF", 1, 4, f);
    put32(f, 4 + 26 + 12 + 8 + data_bytes);
    fwrite("WAVEfmt ", 1, 8, f);
    put32(f, 18);
    put16(f, 3);
    put16(f, (uint16_t)a->channels);
    put32(f, (uint32_t)a->rate);
    put32(f, (uint32_t)(a->rate * a->channels * 4));
    put16(f, (uint16_t)(a->channels * 4));
    put16(f, 32);
    put16(f, 0);
    fwrite("fact", 1, 4, f);
    put32(f, 4);
    put32(f, (uint32_t)a->frames);
    fwrite("data", 1, 4, f);
    put32(f, data_bytes);
    for (int64_t i = 0; i < a->frames; ++i)
        for (int c = 0; c < a->channels; ++c) {
            uint32_t u;
            memcpy(&u, &a->data[c][i], 4);
            put32(f, u);
        }
    if (fclose(f)) fail("cannot write %s", path);
}

/* ---- the comparison ---- */

/* the largest difference between out[n] and ref[n - shift], where both exist */
static double difference(const Audio* out, const Audio* ref, int64_t shift, int64_t* where)
{
    double worst = 0;
    for (int c = 0; c < out->channels; ++c)
        for (int64_t n = shift > 0 ? shift : 0; n < out->frames && n - shift < ref->frames; ++n) {
            double d = fabs((double)out->data[c][n] - ref->data[c][n - shift]);
            if (d > worst) { worst = d; if (where) *where = n; }
        }
    return worst;
}

static int compare(const char* out_path, const char* ref_path, int64_t shift)
{
    Audio out = read_wav(out_path), ref = read_wav(ref_path);
    if (out.channels != ref.channels || out.rate != ref.rate)
        fail("%s has %d channels at %d Hz, %s %d at %d Hz", out_path, out.channels, out.rate, ref_path, ref.channels, ref.rate);
    int64_t best = 0, at = -1;
    double best_diff = INFINITY;
    for (int64_t lag = -1024; lag <= 1024; ++lag) {
        double d = difference(&out, &ref, lag, NULL);
        if (d < best_diff) { best_diff = d; best = lag; }
    }
    double peak = 0;
    for (int c = 0; c < ref.channels; ++c)
        for (int64_t n = 0; n < ref.frames; ++n) peak = fmax(peak, fabs(ref.data[c][n]));
    const double d = difference(&out, &ref, shift, &at);
    printf("%s: %lld frames; %s: %lld frames (peak %.3f)\n", out_path, (long long)out.frames, ref_path,
           (long long)ref.frames, peak);
    printf("moved %lld samples later, the reference differs by at most %.3g (at frame %lld); "
           "the best lag is %lld samples (%.3g)\n", (long long)shift, d, (long long)at, (long long)best, best_diff);
    if (out.frames != ref.frames) {
        printf("the lengths differ\n");
        return 1;
    }
    return d <= 1e-6 && peak > 0.1 ? 0 : 1;
}

/* ---- URIDs, as Audacity maps them: its own list first, then each new one as it comes ---- */

static const char* audacity_urids[] = {
    LV2_ATOM__Blank, LV2_ATOM__Bool, LV2_ATOM__Chunk, LV2_ATOM__Double, LV2_ATOM__Float, LV2_ATOM__Int,
    LV2_ATOM__Literal, LV2_ATOM__Long, LV2_ATOM__Object, LV2_ATOM__Path, LV2_ATOM__Property,
    LV2_ATOM__Resource, LV2_ATOM__Sequence, LV2_ATOM__String, LV2_ATOM__Tuple, LV2_ATOM__URI,
    LV2_ATOM__URID, LV2_ATOM__Vector, LV2_ATOM__eventTransfer, LV2_ATOM__supports,
    LV2_BUF_SIZE__maxBlockLength, LV2_BUF_SIZE__minBlockLength, NOMINAL_BLOCK_LENGTH,
    LV2_BUF_SIZE__sequenceSize, LV2_CORE__InstrumentPlugin, LV2_CORE_PREFIX "MIDIPlugin", LV2_CORE__toggled,
    EXTERNAL_UI_WIDGET, EXTERNAL_UI_OLD, LV2_LOG__Error, LV2_LOG__Note, LV2_LOG__Trace, LV2_LOG__Warning,
    LV2_MIDI__MidiEvent, LV2_OPTIONS__requiredOption, LV2_PARAMETERS__sampleRate, LV2_PORT_PROPS__rangeSteps,
    LV2_PORT_PROPS__notOnGUI, LV2_PORT_PROPS__expensive, LV2_PORT_PROPS__causesArtifacts,
    LV2_PORT_PROPS__notAutomatic, LV2_TIME__Position, LV2_TIME__speed, LV2_TIME__frame,
};

static char** uris;
static uint32_t n_uris;

static LV2_URID map_uri(LV2_URID_Map_Handle handle, const char* uri)
{
    (void)handle;
    for (uint32_t i = 0; i < n_uris; ++i)
        if (!strcmp(uris[i], uri)) return i + 1;
    uris = realloc(uris, (n_uris + 1) * sizeof(char*));
    uris[n_uris++] = strdup(uri);
    return n_uris;
}

static const char* unmap_uri(LV2_URID_Unmap_Handle handle, LV2_URID urid)
{
    (void)handle;
    return urid > 0 && urid <= n_uris ? uris[urid - 1] : NULL;
}

static uint32_t uri_to_id(LV2_URI_Map_Callback_Data data, const char* map, const char* uri)
{
    (void)map;
    return map_uri(data, uri);
}

static int log_vprintf(LV2_Log_Handle handle, LV2_URID type, const char* fmt, va_list ap)
{
    (void)handle;
    fprintf(stderr, "plug-in log (%s): ", unmap_uri(NULL, type) ? unmap_uri(NULL, type) : "?");
    return vfprintf(stderr, fmt, ap);
}

static int log_printf(LV2_Log_Handle handle, LV2_URID type, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = log_vprintf(handle, type, fmt, ap);
    va_end(ap);
    return n;
}

/* ---- the plug-in, as Audacity holds it ---- */

typedef enum { AUDIO, CONTROL, ATOM, CV } Kind;

typedef struct {
    uint32_t index;
    Kind kind;
    int input;
    float value;         /* a control input's setting: its default */
    uint32_t atom_size;  /* an atom port's buffer: max(8192, rsz:minimumSize) */
    int wants_position;
    uint8_t* atom;
    float* cv;
} Port;

typedef struct {
    const LilvPlugin* plugin;
    Port* ports;
    uint32_t n_ports;
    int latency_port;
    int has_worker;
    size_t max_block, min_block;
    LV2_Atom_Forge forge;
    LV2_URID urid_Chunk, urid_Position, urid_Speed, urid_Frame;
} Plugin;

/* the one float every output control port writes to, as in Audacity */
static float black_hole;

/* Makes an instance as LV2Wrapper::Create does: the features and options of the time, then the ports
   connected, activated and deactivated. Returns NULL where the plug-in refuses. */
static LilvInstance* make_instance(Plugin* p, double rate, size_t nominal, float* latency, int verbose)
{
    static LV2_URID_Map map = {NULL, map_uri};
    static LV2_URID_Unmap unmap = {NULL, unmap_uri};
    static LV2_URI_Map_Feature uri_map = {NULL, uri_to_id};
    static LV2_Log_Log log = {NULL, log_printf, log_vprintf};
    static int32_t seq_size = AUDACITY_SEQ_SIZE;
    static size_t min_block, max_block, nominal_block;
    static float sample_rate;
    min_block = p->min_block;
    max_block = p->max_block;
    nominal_block = nominal;
    sample_rate = (float)rate;
    const LV2_URID urid_Int = map_uri(NULL, LV2_ATOM__Int), urid_Float = map_uri(NULL, LV2_ATOM__Float);
    LV2_Options_Option options[] = {
        {LV2_OPTIONS_INSTANCE, 0, map_uri(NULL, LV2_BUF_SIZE__sequenceSize), sizeof seq_size, urid_Int, &seq_size},
        {LV2_OPTIONS_INSTANCE, 0, map_uri(NULL, LV2_BUF_SIZE__minBlockLength), sizeof min_block, urid_Int, &min_block},
        {LV2_OPTIONS_INSTANCE, 0, map_uri(NULL, LV2_BUF_SIZE__maxBlockLength), sizeof max_block, urid_Int, &max_block},
        {LV2_OPTIONS_INSTANCE, 0, map_uri(NULL, NOMINAL_BLOCK_LENGTH), sizeof nominal_block, urid_Int, &nominal_block},
        {LV2_OPTIONS_INSTANCE, 0, map_uri(NULL, LV2_PARAMETERS__sampleRate), sizeof sample_rate, urid_Float, &sample_rate},
        {0, 0, 0, 0, 0, NULL},
    };
    static LV2_Worker_Schedule schedule = {NULL, NULL};
    LV2_Feature features[] = {
        {LV2_UI__noUserResize, NULL},
        {LV2_UI__fixedSize, NULL},
        {LV2_UI__idleInterface, NULL},
        {MAKE_RESIDENT, NULL},
        {LV2_BUF_SIZE__boundedBlockLength, NULL},
        {LV2_BUF_SIZE__fixedBlockLength, NULL},
        {LV2_URI_MAP_URI, &uri_map},
        {LV2_URID__map, &map},
        {LV2_URID__unmap, &unmap},
        {LV2_LOG__log, &log},
        {EXTERNAL_UI_WIDGET, NULL},
        {LV2_OPTIONS__options, options},
        {LV2_WORKER__schedule, &schedule},
    };
    const size_t n_features = sizeof features / sizeof features[0] - (p->has_worker ? 0 : 1);
    const LV2_Feature* list[sizeof features / sizeof features[0] + 1];
    for (size_t i = 0; i < n_features; ++i) list[i] = &features[i];
    list[n_features] = NULL;
    if (verbose) {
        printf("instantiate at %g Hz with features:", rate);
        for (size_t i = 0; i < n_features; ++i) printf(" %s", list[i]->URI);
        printf("\n  options:");
        for (const LV2_Options_Option* o = options; o->key; ++o)
            printf(" %s=%lld (%u bytes, %s)", unmap_uri(NULL, o->key),
                   o->type == urid_Float ? (long long)*(const float*)o->value
                   : o->size == 8 ? (long long)*(const int64_t*)o->value : (long long)*(const int32_t*)o->value,
                   o->size, unmap_uri(NULL, o->type));
        printf("\n");
    }

    LilvInstance* instance = lilv_plugin_instantiate(p->plugin, rate, list);
    if (!instance) return NULL;
    /* the interfaces it asks for straight away */
    lilv_instance_get_extension_data(instance, LV2_OPTIONS__interface);
    lilv_instance_get_extension_data(instance, "http://lv2plug.in/ns/ext/state#interface");
    lilv_instance_get_extension_data(instance, LV2_WORKER__interface);

    if (p->latency_port >= 0) lilv_instance_connect_port(instance, (uint32_t)p->latency_port, latency);
    for (uint32_t i = 0; i < p->n_ports; ++i) {
        Port* port = &p->ports[i];
        if (port->kind == CONTROL)
            lilv_instance_connect_port(instance, port->index, port->input ? &port->value : &black_hole);
    }
    for (uint32_t i = 0; i < p->n_ports; ++i)
        if (p->ports[i].kind == ATOM) lilv_instance_connect_port(instance, p->ports[i].index, p->ports[i].atom);
    for (uint32_t i = 0; i < p->n_ports; ++i)
        if (p->ports[i].kind == CV) lilv_instance_connect_port(instance, p->ports[i].index, p->ports[i].cv);
    lilv_instance_activate(instance);
    lilv_instance_deactivate(instance);
    return instance;
}

/* what Audacity writes into the atom buffers before each run */
static void prepare_atoms(Plugin* p)
{
    for (uint32_t i = 0; i < p->n_ports; ++i) {
        Port* port = &p->ports[i];
        if (port->kind != ATOM) continue;
        if (!port->input) {
            *(LV2_Atom*)port->atom = (LV2_Atom){port->atom_size, p->urid_Chunk};
            continue;
        }
        LV2_Atom_Forge* forge = &p->forge;
        lv2_atom_forge_set_buffer(forge, port->atom, port->atom_size);
        LV2_Atom_Forge_Frame sequence, position;
        lv2_atom_forge_sequence_head(forge, &sequence, 0);
        if (port->wants_position) {
            lv2_atom_forge_frame_time(forge, 0);
            lv2_atom_forge_object(forge, &position, 0, p->urid_Position);
            lv2_atom_forge_key(forge, p->urid_Speed);
            lv2_atom_forge_float(forge, 1.0f);
            lv2_atom_forge_key(forge, p->urid_Frame);
            lv2_atom_forge_long(forge, 0);
            lv2_atom_forge_pop(forge, &position);
        }
        lv2_atom_forge_pop(forge, &sequence);
    }
}

static void reset_atom_outputs(Plugin* p)
{
    for (uint32_t i = 0; i < p->n_ports; ++i)
        if (p->ports[i].kind == ATOM && !p->ports[i].input)
            *(LV2_Atom*)p->ports[i].atom = (LV2_Atom){p->ports[i].atom_size, p->urid_Chunk};
}

int main(int argc, char** argv)
{
    if (argc == 5 && !strcmp(argv[1], "--compare")) return compare(argv[2], argv[3], atoll(argv[4]));
    if (argc != 5 && !(argc == 7 && !strcmp(argv[5], "--block"))) {
        fprintf(stderr, "usage: %s BUNDLE URI IN.wav OUT.wav [--block N]\n"
                        "       %s --compare OUT.wav REF.wav SHIFT\n", argv[0], argv[0]);
        return 2;
    }
    const char *bundle = argv[1], *uri = argv[2], *in_path = argv[3], *out_path = argv[4];
    const size_t user_block = argc == 7 ? (size_t)atol(argv[6]) : AUDACITY_BUFFER_SIZE;
    if (user_block < 1) fail("the block size must be at least 1");

    for (size_t i = 0; i < sizeof audacity_urids / sizeof audacity_urids[0]; ++i) map_uri(NULL, audacity_urids[i]);

    LilvWorld* world = lilv_world_new();
    char* folder = malloc(strlen(bundle) + 2);
    strcpy(folder, bundle);
    if (folder[strlen(folder) - 1] != '/') strcat(folder, "/");
    LilvNode* bundle_node = lilv_new_file_uri(world, NULL, folder);
    lilv_world_load_bundle(world, bundle_node);
    LilvNode* uri_node = lilv_new_uri(world, uri);
    Plugin p = {0};
    p.plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri_node);
    if (!p.plugin) fail("no plug-in <%s> in %s", uri, bundle);

#define NODE(name, u) LilvNode* name = lilv_new_uri(world, u)
    NODE(node_Input, LV2_CORE__InputPort);
    NODE(node_Audio, LV2_CORE__AudioPort);
    NODE(node_Control, LV2_CORE__ControlPort);
    NODE(node_Atom, LV2_ATOM__AtomPort);
    NODE(node_CV, LV2_CORE__CVPort);
    NODE(node_MinimumSize, LV2_RESIZE_PORT__minimumSize);
    NODE(node_Position, LV2_TIME__Position);
    NODE(node_MaxBlock, LV2_BUF_SIZE__maxBlockLength);
    NODE(node_MinBlock, LV2_BUF_SIZE__minBlockLength);
    NODE(node_Required, LV2_CORE__requiredFeature);
    NODE(node_RequiredOption, LV2_OPTIONS__requiredOption);

    /* the block lengths Audacity offers, narrowed to what the plug-in says it takes */
    p.min_block = 1;
    p.max_block = AUDACITY_MAX_BLOCK;
    LilvNode* min = lilv_world_get(world, lilv_plugin_get_uri(p.plugin), node_MinBlock, NULL);
    if (lilv_node_is_int(min) && lilv_node_as_int(min) >= 0 && (size_t)lilv_node_as_int(min) > p.min_block)
        p.min_block = (size_t)lilv_node_as_int(min);
    LilvNode* max = lilv_world_get(world, lilv_plugin_get_uri(p.plugin), node_MaxBlock, NULL);
    if (lilv_node_is_int(max) && lilv_node_as_int(max) >= 1 && (size_t)lilv_node_as_int(max) < p.max_block)
        p.max_block = (size_t)lilv_node_as_int(max);
    if (p.max_block < p.min_block) p.max_block = p.min_block;
    lilv_node_free(min);
    lilv_node_free(max);

    /* Audacity's own check of required features and options comes before any instance */
    LilvNodes* required = lilv_world_find_nodes(world, lilv_plugin_get_uri(p.plugin), node_RequiredOption, NULL);
    LILV_FOREACH (nodes, i, required) {
        const char* o = lilv_node_as_string(lilv_nodes_get(required, i));
        if (strcmp(o, LV2_BUF_SIZE__sequenceSize) && strcmp(o, LV2_BUF_SIZE__minBlockLength) &&
            strcmp(o, LV2_BUF_SIZE__maxBlockLength) && strcmp(o, NOMINAL_BLOCK_LENGTH) &&
            strcmp(o, LV2_PARAMETERS__sampleRate)) {
            printf("the plug-in requires the option %s, which Audacity does not give\n", o);
            return 1;
        }
    }
    lilv_nodes_free(required);

    LilvNodes* extensions = lilv_plugin_get_extension_data(p.plugin);
    LILV_FOREACH (nodes, i, extensions)
        if (!strcmp(lilv_node_as_string(lilv_nodes_get(extensions, i)), LV2_WORKER__interface)) p.has_worker = 1;
    lilv_nodes_free(extensions);

    p.n_ports = lilv_plugin_get_num_ports(p.plugin);
    p.ports = calloc(p.n_ports, sizeof(Port));
    float *mins = calloc(p.n_ports, sizeof(float)), *maxs = calloc(p.n_ports, sizeof(float)),
          *defs = calloc(p.n_ports, sizeof(float));
    lilv_plugin_get_port_ranges_float(p.plugin, mins, maxs, defs);
    p.latency_port = lilv_plugin_has_latency(p.plugin) ? (int)lilv_plugin_get_latency_port_index(p.plugin) : -1;
    int n_in = 0, n_out = 0;
    for (uint32_t i = 0; i < p.n_ports; ++i) {
        const LilvPort* lp = lilv_plugin_get_port_by_index(p.plugin, i);
        Port* port = &p.ports[i];
        port->index = i;
        port->input = lilv_port_is_a(p.plugin, lp, node_Input);
        if (lilv_port_is_a(p.plugin, lp, node_Audio)) {
            port->kind = AUDIO;
            port->input ? ++n_in : ++n_out;
        } else if (lilv_port_is_a(p.plugin, lp, node_Control)) {
            port->kind = CONTROL;
            port->value = !isnan(defs[i]) ? defs[i] : !isnan(mins[i]) ? mins[i] : !isnan(maxs[i]) ? maxs[i] : 0.0f;
        } else if (lilv_port_is_a(p.plugin, lp, node_Atom)) {
            port->kind = ATOM;
            port->atom_size = 8192;
            LilvNode* size = lilv_port_get(p.plugin, lp, node_MinimumSize);
            if (lilv_node_is_int(size) && lilv_node_as_int(size) > (int)port->atom_size)
                port->atom_size = (uint32_t)lilv_node_as_int(size);
            lilv_node_free(size);
            port->wants_position = lilv_port_supports_event(p.plugin, lp, node_Position);
            port->atom = malloc(port->atom_size); /* uninitialised, as Audacity's is */
        } else if (lilv_port_is_a(p.plugin, lp, node_CV)) {
            port->kind = CV;
        } else {
            fail("port %u is of a kind Audacity does not know", i);
        }
    }

    lv2_atom_forge_init(&p.forge, &(LV2_URID_Map){NULL, map_uri});
    p.urid_Chunk = map_uri(NULL, LV2_ATOM__Chunk);
    p.urid_Position = map_uri(NULL, LV2_TIME__Position);
    p.urid_Speed = map_uri(NULL, LV2_TIME__speed);
    p.urid_Frame = map_uri(NULL, LV2_TIME__frame);

    Audio in = read_wav(in_path);
    if (n_in != in.channels || n_out != in.channels)
        fail("the plug-in has %d audio inputs and %d outputs, the file %d channels", n_in, n_out, in.channels);

    /* the scan: an instance that cannot be made here leaves the plug-in "incompatible" */
    float scan_latency = 0;
    LilvInstance* scan = make_instance(&p, AUDACITY_SCAN_RATE, p.max_block, &scan_latency, 1);
    if (!scan) {
        printf("the plug-in refused the instance Audacity makes when it scans it (instantiate returned NULL): "
               "Audacity lists it as incompatible\n");
        return 1;
    }
    lilv_instance_free(scan);
    printf("the scan's instance was made\n");

    /* applying the effect: the block size is set before the instance is made */
    const size_t block = user_block < p.max_block ? (user_block > p.min_block ? user_block : p.min_block) : p.max_block;
    for (uint32_t i = 0; i < p.n_ports; ++i)
        if (p.ports[i].kind == CV) p.ports[i].cv = calloc(block, sizeof(float));
    float latency = 0;
    LilvInstance* instance = make_instance(&p, in.rate, block, &latency, 1);
    if (!instance) {
        printf("the plug-in refused the instance Audacity makes to apply it (instantiate returned NULL)\n");
        return 1;
    }
    lilv_instance_activate(instance);

    Audio out = {in.channels, in.rate, in.frames, calloc((size_t)in.channels, sizeof(float*))};
    for (int c = 0; c < out.channels; ++c) out.data[c] = calloc((size_t)out.frames + 1, sizeof(float));
    int64_t blocks = 0;
    for (int64_t at = 0; at < in.frames; at += (int64_t)block, ++blocks) {
        const uint32_t n = (uint32_t)(in.frames - at < (int64_t)block ? in.frames - at : (int64_t)block);
        int i_in = 0, i_out = 0;
        for (uint32_t i = 0; i < p.n_ports; ++i)
            if (p.ports[i].kind == AUDIO)
                lilv_instance_connect_port(instance, i, p.ports[i].input ? in.data[i_in++] + at : out.data[i_out++] + at);
        prepare_atoms(&p);
        lilv_instance_run(instance, n);
        reset_atom_outputs(&p);
    }
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
    printf("ran %lld blocks of up to %zu samples at %d Hz; the plug-in reports %g samples of latency "
           "(to Audacity's scratch float; Audacity's own reading stays %g)\n",
           (long long)blocks, block, in.rate, black_hole, latency);
    write_wav(out_path, &out);
    printf("LATENCY %d\n", (int)lrintf(black_hole));

    lilv_node_free(node_Input); lilv_node_free(node_Audio); lilv_node_free(node_Control);
    lilv_node_free(node_Atom); lilv_node_free(node_CV); lilv_node_free(node_MinimumSize);
    lilv_node_free(node_Position); lilv_node_free(node_MaxBlock); lilv_node_free(node_MinBlock);
    lilv_node_free(node_Required); lilv_node_free(node_RequiredOption);
    lilv_node_free(uri_node);
    lilv_node_free(bundle_node);
    lilv_world_free(world);
    return 0;
}
