/* A stand-in for the ALSA sequencer, preloaded (LD_PRELOAD) into a host that will not start without one.
 * Qtractor opens the sequencer at start and refuses to run its audio engine when it cannot, and the
 * machines the checks run on have no sound card and no kernel modules (no /dev/snd/seq, no snd-dummy).
 * This library answers every call Qtractor makes on a sequencer handle as a sequencer with no other
 * clients and no ports would: opening succeeds, ports and queues get numbers, events sent go nowhere, none
 * ever arrives (the descriptors handed out for polling are the read ends of pipes nobody writes to), and
 * queries for clients, ports and subscribers find none. The sequencer's plain data types (client and port
 * info, queue tempo, subscriptions) stay libasound's own: only the calls that would reach the kernel are
 * answered here. Only the sequencer: audio goes through JACK, untouched.
 *   cc -shared -fPIC -o alsa-seq-stand-in.so alsa-seq-stand-in.c
 */
#define _GNU_SOURCE
#include <alsa/asoundlib.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

struct _snd_seq {
    int client;
    int next_port;
    int next_queue;
    int streams;
    int pipe[2];
};

static int next_client = 128; /* the first number the kernel gives an application */

int snd_seq_open(snd_seq_t **handle, const char *name, int streams, int mode)
{
    (void)name;
    (void)mode;
    snd_seq_t *seq = calloc(1, sizeof *seq);
    if (seq == NULL)
        return -ENOMEM;
    if (pipe2(seq->pipe, O_CLOEXEC | O_NONBLOCK) < 0) {
        free(seq);
        return -errno;
    }
    seq->client = __atomic_fetch_add(&next_client, 1, __ATOMIC_SEQ_CST);
    seq->streams = streams;
    *handle = seq;
    return 0;
}

int snd_seq_open_lconf(snd_seq_t **handle, const char *name, int streams, int mode, snd_config_t *conf)
{
    (void)conf;
    return snd_seq_open(handle, name, streams, mode);
}

int snd_seq_close(snd_seq_t *seq)
{
    if (seq == NULL)
        return -EINVAL;
    close(seq->pipe[0]);
    close(seq->pipe[1]);
    free(seq);
    return 0;
}

const char *snd_seq_name(snd_seq_t *seq) { (void)seq; return "default"; }
snd_seq_type_t snd_seq_type(snd_seq_t *seq) { (void)seq; return SND_SEQ_TYPE_HW; }
int snd_seq_client_id(snd_seq_t *seq) { return seq->client; }
int snd_seq_nonblock(snd_seq_t *seq, int nonblock) { (void)seq; (void)nonblock; return 0; }
int snd_seq_set_client_name(snd_seq_t *seq, const char *name) { (void)seq; (void)name; return 0; }
int snd_seq_set_client_info(snd_seq_t *seq, snd_seq_client_info_t *info) { (void)seq; (void)info; return 0; }

int snd_seq_poll_descriptors_count(snd_seq_t *seq, short events)
{
    (void)seq;
    (void)events;
    return 1;
}

int snd_seq_poll_descriptors(snd_seq_t *seq, struct pollfd *pfds, unsigned int space, short events)
{
    if (space < 1)
        return 0;
    pfds[0].fd = seq->pipe[0];
    pfds[0].events = events;
    pfds[0].revents = 0;
    return 1;
}

int snd_seq_poll_descriptors_revents(snd_seq_t *seq, struct pollfd *pfds, unsigned int nfds,
                                     unsigned short *revents)
{
    (void)seq;
    (void)pfds;
    if (nfds < 1)
        return -EINVAL;
    *revents = 0;
    return 0;
}

/* ports: numbers from 0, as the kernel gives them; nothing else can see or subscribe to them */
int snd_seq_create_simple_port(snd_seq_t *seq, const char *name, unsigned int caps, unsigned int type)
{
    (void)name;
    (void)caps;
    (void)type;
    return seq->next_port++;
}

int snd_seq_delete_simple_port(snd_seq_t *seq, int port) { (void)seq; (void)port; return 0; }
int snd_seq_create_port(snd_seq_t *seq, snd_seq_port_info_t *info)
{
    snd_seq_port_info_set_client(info, seq->client);
    snd_seq_port_info_set_port(info, seq->next_port++);
    return 0;
}
int snd_seq_delete_port(snd_seq_t *seq, int port) { (void)seq; (void)port; return 0; }

int snd_seq_get_port_info(snd_seq_t *seq, int port, snd_seq_port_info_t *info)
{
    if (port < 0 || port >= seq->next_port)
        return -ENOENT;
    snd_seq_port_info_set_client(info, seq->client);
    snd_seq_port_info_set_port(info, port);
    return 0;
}

int snd_seq_set_port_info(snd_seq_t *seq, int port, snd_seq_port_info_t *info)
{
    (void)info;
    return port >= 0 && port < seq->next_port ? 0 : -ENOENT;
}

/* no other client, port or subscriber exists */
int snd_seq_get_any_client_info(snd_seq_t *seq, int client, snd_seq_client_info_t *info)
{
    (void)seq;
    (void)client;
    (void)info;
    return -ENOENT;
}
int snd_seq_get_client_info(snd_seq_t *seq, snd_seq_client_info_t *info) { (void)seq; (void)info; return -ENOENT; }
int snd_seq_get_any_port_info(snd_seq_t *seq, int client, int port, snd_seq_port_info_t *info)
{
    (void)seq;
    (void)client;
    (void)port;
    (void)info;
    return -ENOENT;
}
int snd_seq_query_next_client(snd_seq_t *seq, snd_seq_client_info_t *info) { (void)seq; (void)info; return -ENOENT; }
int snd_seq_query_next_port(snd_seq_t *seq, snd_seq_port_info_t *info) { (void)seq; (void)info; return -ENOENT; }
int snd_seq_query_port_subscribers(snd_seq_t *seq, snd_seq_query_subscribe_t *subs)
{
    (void)seq;
    (void)subs;
    return -ENOENT;
}
int snd_seq_get_port_subscription(snd_seq_t *seq, snd_seq_port_subscribe_t *sub) { (void)seq; (void)sub; return -ENOENT; }
int snd_seq_subscribe_port(snd_seq_t *seq, snd_seq_port_subscribe_t *sub) { (void)seq; (void)sub; return 0; }
int snd_seq_unsubscribe_port(snd_seq_t *seq, snd_seq_port_subscribe_t *sub) { (void)seq; (void)sub; return 0; }

/* queues: numbered, accept tempo and timer settings; their status is not known, which Qtractor reads as
   "no queue time to follow" */
int snd_seq_alloc_queue(snd_seq_t *seq) { return seq->next_queue++; }
int snd_seq_alloc_named_queue(snd_seq_t *seq, const char *name) { (void)name; return seq->next_queue++; }
int snd_seq_free_queue(snd_seq_t *seq, int q) { (void)seq; (void)q; return 0; }
int snd_seq_control_queue(snd_seq_t *seq, int q, int type, int value, snd_seq_event_t *ev)
{
    (void)seq;
    (void)q;
    (void)type;
    (void)value;
    (void)ev;
    return 0;
}
int snd_seq_get_queue_status(snd_seq_t *seq, int q, snd_seq_queue_status_t *status)
{
    (void)seq;
    (void)q;
    (void)status;
    return -ENOSYS;
}
int snd_seq_get_queue_tempo(snd_seq_t *seq, int q, snd_seq_queue_tempo_t *tempo)
{
    (void)seq;
    (void)q;
    (void)tempo;
    return 0;
}
int snd_seq_set_queue_tempo(snd_seq_t *seq, int q, snd_seq_queue_tempo_t *tempo)
{
    (void)seq;
    (void)q;
    (void)tempo;
    return 0;
}
int snd_seq_get_queue_timer(snd_seq_t *seq, int q, snd_seq_queue_timer_t *timer)
{
    (void)seq;
    (void)q;
    (void)timer;
    return 0;
}
int snd_seq_set_queue_timer(snd_seq_t *seq, int q, snd_seq_queue_timer_t *timer)
{
    (void)seq;
    (void)q;
    (void)timer;
    return 0;
}

/* events: what is sent goes nowhere, nothing ever comes in */
int snd_seq_event_output(snd_seq_t *seq, snd_seq_event_t *ev) { (void)seq; (void)ev; return 0; }
int snd_seq_event_output_buffer(snd_seq_t *seq, snd_seq_event_t *ev) { (void)seq; (void)ev; return 0; }
int snd_seq_event_output_direct(snd_seq_t *seq, snd_seq_event_t *ev)
{
    (void)seq;
    return (int)snd_seq_event_length(ev);
}
int snd_seq_event_output_pending(snd_seq_t *seq) { (void)seq; return 0; }
int snd_seq_drain_output(snd_seq_t *seq) { (void)seq; return 0; }
int snd_seq_drop_output(snd_seq_t *seq) { (void)seq; return 0; }
int snd_seq_drop_output_buffer(snd_seq_t *seq) { (void)seq; return 0; }
int snd_seq_drop_input(snd_seq_t *seq) { (void)seq; return 0; }
int snd_seq_drop_input_buffer(snd_seq_t *seq) { (void)seq; return 0; }
int snd_seq_remove_events(snd_seq_t *seq, snd_seq_remove_events_t *rmp) { (void)seq; (void)rmp; return 0; }
int snd_seq_event_input(snd_seq_t *seq, snd_seq_event_t **ev)
{
    (void)seq;
    *ev = NULL;
    return -EAGAIN;
}
int snd_seq_event_input_pending(snd_seq_t *seq, int fetch_sequencer)
{
    (void)seq;
    (void)fetch_sequencer;
    return 0;
}
int snd_seq_sync_output_queue(snd_seq_t *seq) { (void)seq; return 0; }
