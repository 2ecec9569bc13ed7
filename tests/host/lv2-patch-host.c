/* A small LV2 host, on lilv, that talks to a plug-in's parameters as a host's or a UI's generic panel
 * does: it sends patch:Get on the plug-in's control input and prints every patch:Set the plug-in sends
 * back on its control output, block by block, so that a script can check what a plug-in says about its
 * parameters and how often.
 *
 * It runs the plug-in in blocks of 1024 frames at 48 kHz, counted in frames, not by the clock: the
 * answers do not depend on the machine's speed. The phases, in this order:
 *   start  one second after the plug-in is started (from a preset, with control ports set), nothing asked
 *   rest   ten seconds more, nothing changed
 *   get    one block whose input holds a patch:Get
 *   after  ten seconds more, nothing changed
 * Each patch:Set is printed as "PHASE set PROPERTY VALUE"; the end of each phase as "PHASE end BLOCKS".
 *
 *   lv2-patch-host PLUGIN_URI [--preset PRESET_URI] [--control SYMBOL=VALUE]...
 * LV2_PATH says where the bundles are, as for any lilv host.
 */
#define _POSIX_C_SOURCE 200809L /* strdup */

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { block = 1024, rate = 48000, atom_capacity = 65536, max_ports = 64, max_controls = 16 };

/* URIDs: the plug-in maps them while it is instantiated and while it runs; every call here comes from
 * the one thread, so a plain table will do */
static char* uris[1024];
static uint32_t n_uris;

static LV2_URID map_uri(LV2_URID_Map_Handle handle, const char* uri)
{
    (void) handle;
    for (uint32_t i = 0; i < n_uris; ++i)
        if (strcmp(uris[i], uri) == 0)
            return i + 1;
    if (n_uris == sizeof uris / sizeof uris[0]) {
        fprintf(stderr, "too many URIs\n");
        exit(1);
    }
    uris[n_uris] = strdup(uri);
    return ++n_uris;
}

static const char* unmap_urid(LV2_URID_Unmap_Handle handle, LV2_URID urid)
{
    (void) handle;
    return urid >= 1 && urid <= n_uris ? uris[urid - 1] : NULL;
}

typedef enum { OTHER, AUDIO, CONTROL, ATOM_IN, ATOM_OUT } Kind;

typedef struct {
    Kind kind;
    float control;
    float audio[block];
    LV2_Atom_Sequence* atom;
} Port;

static Port ports[max_ports];
static uint32_t n_ports;
static const LilvPlugin* plugin;

static LV2_URID urid_Float, urid_Object, urid_Set, urid_Get, urid_property, urid_value, urid_Chunk, urid_Sequence;
static LV2_Atom_Forge forge;

/* the control port of that symbol, or -1 */
static int find_control(const char* symbol)
{
    for (uint32_t i = 0; i < n_ports; ++i) {
        const LilvNode* sym = lilv_port_get_symbol(plugin, lilv_plugin_get_port_by_index(plugin, i));
        if (ports[i].kind == CONTROL && strcmp(lilv_node_as_string(sym), symbol) == 0)
            return (int) i;
    }
    return -1;
}

/* a preset's port values, as lilv hands them over */
static void set_port_value(const char* symbol, void* data, const void* value, uint32_t size, uint32_t type)
{
    (void) data;
    const int i = find_control(symbol);
    if (i >= 0 && type == urid_Float && size == sizeof(float))
        ports[i].control = *(const float*) value;
}

/* runs one block; with ask, the control input holds a patch:Get. Prints the patch:Set messages out. */
static void run_block(LilvInstance* instance, const char* phase, int ask)
{
    for (uint32_t i = 0; i < n_ports; ++i) {
        if (ports[i].kind == ATOM_IN) {
            lv2_atom_forge_set_buffer(&forge, (uint8_t*) ports[i].atom, atom_capacity);
            LV2_Atom_Forge_Frame sequence;
            lv2_atom_forge_sequence_head(&forge, &sequence, 0);
            if (ask) {
                LV2_Atom_Forge_Frame object;
                lv2_atom_forge_frame_time(&forge, 0);
                lv2_atom_forge_object(&forge, &object, 0, urid_Get);
                lv2_atom_forge_pop(&forge, &object);
            }
            lv2_atom_forge_pop(&forge, &sequence);
        } else if (ports[i].kind == ATOM_OUT) {
            /* an output sequence is handed over empty, its size the space the plug-in may fill */
            ports[i].atom->atom.type = urid_Chunk;
            ports[i].atom->atom.size = atom_capacity - sizeof(LV2_Atom);
        }
    }
    lilv_instance_run(instance, block);
    for (uint32_t i = 0; i < n_ports; ++i) {
        if (ports[i].kind != ATOM_OUT || ports[i].atom->atom.type != urid_Sequence)
            continue;
        LV2_ATOM_SEQUENCE_FOREACH(ports[i].atom, event) {
            if (event->body.type != urid_Object)
                continue;
            const LV2_Atom_Object* object = (const LV2_Atom_Object*) &event->body;
            if (object->body.otype != urid_Set)
                continue;
            const LV2_Atom* property = NULL;
            const LV2_Atom* value = NULL;
            lv2_atom_object_get(object, urid_property, &property, urid_value, &value, 0);
            const char* name = property && property->size == sizeof(LV2_URID)
                ? unmap_urid(NULL, ((const LV2_Atom_URID*) property)->body) : NULL;
            if (value && value->type == urid_Float)
                printf("%s set %s %.6g\n", phase, name ? name : "?", ((const LV2_Atom_Float*) value)->body);
            else
                printf("%s set %s (not a float)\n", phase, name ? name : "?");
        }
    }
}

static void run_phase(LilvInstance* instance, const char* phase, int blocks, int ask)
{
    for (int b = 0; b < blocks; ++b)
        run_block(instance, phase, ask);
    printf("%s end %d\n", phase, blocks);
    fflush(stdout);
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s PLUGIN_URI [--preset PRESET_URI] [--control SYMBOL=VALUE]...\n", argv[0]);
        return 2;
    }
    const char* preset_uri = NULL;
    const char* controls[max_controls];
    int n_controls = 0;
    for (int a = 2; a < argc; ++a) {
        if (strcmp(argv[a], "--preset") == 0 && a + 1 < argc)
            preset_uri = argv[++a];
        else if (strcmp(argv[a], "--control") == 0 && a + 1 < argc && n_controls < max_controls)
            controls[n_controls++] = argv[++a];
        else {
            fprintf(stderr, "unknown argument %s\n", argv[a]);
            return 2;
        }
    }

    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);
    LilvNode* uri = lilv_new_uri(world, argv[1]);
    plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    if (!plugin) {
        fprintf(stderr, "no plug-in <%s> in LV2_PATH\n", argv[1]);
        return 1;
    }

    urid_Float = map_uri(NULL, LV2_ATOM__Float);
    urid_Object = map_uri(NULL, LV2_ATOM__Object);
    urid_Chunk = map_uri(NULL, LV2_ATOM__Chunk);
    urid_Sequence = map_uri(NULL, LV2_ATOM__Sequence);
    urid_Set = map_uri(NULL, LV2_PATCH__Set);
    urid_Get = map_uri(NULL, LV2_PATCH__Get);
    urid_property = map_uri(NULL, LV2_PATCH__property);
    urid_value = map_uri(NULL, LV2_PATCH__value);

    LV2_URID_Map map = { NULL, map_uri };
    LV2_URID_Unmap unmap = { NULL, unmap_urid };
    lv2_atom_forge_init(&forge, &map);
    const int32_t block_length = block;
    const float sample_rate = rate;
    const LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, map_uri(NULL, LV2_BUF_SIZE__minBlockLength), sizeof(int32_t),
          map_uri(NULL, LV2_ATOM__Int), &block_length },
        { LV2_OPTIONS_INSTANCE, 0, map_uri(NULL, LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
          map_uri(NULL, LV2_ATOM__Int), &block_length },
        { LV2_OPTIONS_INSTANCE, 0, map_uri(NULL, LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t),
          map_uri(NULL, LV2_ATOM__Int), &block_length },
        { LV2_OPTIONS_INSTANCE, 0, map_uri(NULL, "http://lv2plug.in/ns/ext/parameters#sampleRate"),
          sizeof(float), urid_Float, &sample_rate },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, NULL },
    };
    const LV2_Feature map_feature = { LV2_URID__map, &map };
    const LV2_Feature unmap_feature = { LV2_URID__unmap, &unmap };
    const LV2_Feature options_feature = { LV2_OPTIONS__options, (void*) options };
    const LV2_Feature bounded_feature = { LV2_BUF_SIZE__boundedBlockLength, NULL };
    const LV2_Feature* features[] = { &map_feature, &unmap_feature, &options_feature, &bounded_feature, NULL };

    LilvInstance* instance = lilv_plugin_instantiate(plugin, rate, features);
    if (!instance) {
        fprintf(stderr, "the plug-in would not start\n");
        return 1;
    }

    LilvNode* audio_port = lilv_new_uri(world, LV2_CORE__AudioPort);
    LilvNode* control_port = lilv_new_uri(world, LV2_CORE__ControlPort);
    LilvNode* atom_port = lilv_new_uri(world, LV2_ATOM__AtomPort);
    LilvNode* input_port = lilv_new_uri(world, LV2_CORE__InputPort);
    n_ports = lilv_plugin_get_num_ports(plugin);
    if (n_ports > max_ports) {
        fprintf(stderr, "too many ports\n");
        return 1;
    }
    float defaults[max_ports];
    lilv_plugin_get_port_ranges_float(plugin, NULL, NULL, defaults);
    for (uint32_t i = 0; i < n_ports; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        const int input = lilv_port_is_a(plugin, port, input_port);
        Port* p = &ports[i];
        if (lilv_port_is_a(plugin, port, audio_port)) {
            p->kind = AUDIO;
            lilv_instance_connect_port(instance, i, p->audio);
        } else if (lilv_port_is_a(plugin, port, control_port)) {
            p->kind = CONTROL;
            p->control = isnan(defaults[i]) ? 0.0f : defaults[i];
            lilv_instance_connect_port(instance, i, &p->control);
        } else if (lilv_port_is_a(plugin, port, atom_port)) {
            p->kind = input ? ATOM_IN : ATOM_OUT;
            p->atom = aligned_alloc(64, atom_capacity);
            memset(p->atom, 0, atom_capacity);
            lilv_instance_connect_port(instance, i, p->atom);
        } else {
            p->kind = OTHER;
            lilv_instance_connect_port(instance, i, NULL);
        }
    }

    if (preset_uri) {
        LilvNode* preset = lilv_new_uri(world, preset_uri);
        lilv_world_load_resource(world, preset);
        LilvState* state = lilv_state_new_from_world(world, &map, preset);
        if (!state) {
            fprintf(stderr, "no preset <%s>\n", preset_uri);
            return 1;
        }
        lilv_state_restore(state, instance, set_port_value, NULL, 0, features);
        lilv_state_free(state);
        lilv_node_free(preset);
    }
    for (int c = 0; c < n_controls; ++c) {
        char symbol[128];
        float value = 0;
        if (sscanf(controls[c], "%127[^=]=%f", symbol, &value) != 2) {
            fprintf(stderr, "bad control %s\n", controls[c]);
            return 2;
        }
        const int i = find_control(symbol);
        if (i < 0) {
            fprintf(stderr, "no control port %s\n", symbol);
            return 2;
        }
        ports[i].control = value;
    }

    const int second = (rate + block - 1) / block;
    lilv_instance_activate(instance);
    run_phase(instance, "start", second, 0);
    run_phase(instance, "rest", 10 * second, 0);
    run_phase(instance, "get", 1, 1);
    run_phase(instance, "after", 10 * second, 0);
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);

    for (uint32_t i = 0; i < n_ports; ++i)
        free(ports[i].atom);
    lilv_node_free(audio_port);
    lilv_node_free(control_port);
    lilv_node_free(atom_port);
    lilv_node_free(input_port);
    lilv_node_free(uri);
    lilv_world_free(world);
    for (uint32_t i = 0; i < n_uris; ++i)
        free(uris[i]);
    return 0;
}
