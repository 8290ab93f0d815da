/* A window of the tests' own on a Wayland compositor: it shows itself, says
 * on standard output when the compositor activates it or takes that away
 * ("active", "inactive"), and on a line "token" from standard input asks the
 * compositor for an activation token (xdg-activation-v1) and writes it
 * ("token TOKEN"), as a desktop's launcher does before it starts a program.
 * It ends at the end of its input or when the compositor goes.
 *
 * Usage: wayland_test_window TITLE
 */

#define _GNU_SOURCE /* memfd_create */

#include "xdg-activation-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

#include <wayland-client.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

enum { kWidth = 320, kHeight = 200 };

struct window {
    struct wl_compositor* compositor;
    struct wl_shm* shm;
    struct xdg_wm_base* shell;
    struct xdg_activation_v1* activation;
    struct wl_seat* seat;
    struct wl_keyboard* keyboard;
    struct wl_surface* surface;
    struct xdg_surface* xdg_surface;
    struct xdg_toplevel* toplevel;
    struct wl_buffer* buffer;
    uint32_t serial; /* the last input serial, when has_serial */
    int has_serial;
    int active;
    int pending_active;
};

static void say(const char* line) {
    fputs(line, stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

static struct wl_buffer* white_buffer(struct wl_shm* shm) {
    const int stride = kWidth * 4;
    const int size = stride * kHeight;
    const int fd = memfd_create("wayland-test-window", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, size) != 0) return NULL;
    void* pixels = mmap(NULL, (size_t)size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) {
        close(fd);
        return NULL;
    }
    memset(pixels, 0xff, (size_t)size);
    munmap(pixels, (size_t)size);
    struct wl_shm_pool* pool = wl_shm_create_pool(shm, fd, size);
    struct wl_buffer* buffer =
        wl_shm_pool_create_buffer(pool, 0, kWidth, kHeight, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

static void shell_ping(void* data, struct xdg_wm_base* shell, uint32_t serial) {
    (void)data;
    xdg_wm_base_pong(shell, serial);
}
static const struct xdg_wm_base_listener shell_listener = {shell_ping};

static void toplevel_configure(void* data, struct xdg_toplevel* toplevel, int32_t width,
                               int32_t height, struct wl_array* states) {
    struct window* w = data;
    (void)toplevel;
    (void)width;
    (void)height;
    w->pending_active = 0;
    const uint32_t* state;
    wl_array_for_each(state, states) {
        if (*state == XDG_TOPLEVEL_STATE_ACTIVATED) w->pending_active = 1;
    }
}
static void toplevel_close(void* data, struct xdg_toplevel* toplevel) {
    (void)data;
    (void)toplevel;
}
/* Not sent at version 1, which this window binds. */
static void toplevel_bounds(void* data, struct xdg_toplevel* toplevel, int32_t width,
                            int32_t height) {
    (void)data;
    (void)toplevel;
    (void)width;
    (void)height;
}
static void toplevel_capabilities(void* data, struct xdg_toplevel* toplevel,
                                  struct wl_array* capabilities) {
    (void)data;
    (void)toplevel;
    (void)capabilities;
}
static const struct xdg_toplevel_listener toplevel_listener = {
    toplevel_configure, toplevel_close, toplevel_bounds, toplevel_capabilities};

static void surface_configure(void* data, struct xdg_surface* xdg_surface, uint32_t serial) {
    struct window* w = data;
    xdg_surface_ack_configure(xdg_surface, serial);
    if (!w->buffer) {
        w->buffer = white_buffer(w->shm);
        if (!w->buffer) {
            say("error: no buffer");
            exit(1);
        }
    }
    wl_surface_attach(w->surface, w->buffer, 0, 0);
    wl_surface_damage(w->surface, 0, 0, kWidth, kHeight);
    wl_surface_commit(w->surface);
    if (w->pending_active != w->active) {
        w->active = w->pending_active;
        say(w->active ? "active" : "inactive");
    }
}
static const struct xdg_surface_listener surface_listener = {surface_configure};

/* The keyboard's serials, for the token: some compositors give tokens only
 * for a window that had input. */
static void keyboard_keymap(void* data, struct wl_keyboard* k, uint32_t format, int32_t fd,
                            uint32_t size) {
    (void)data;
    (void)k;
    (void)format;
    (void)size;
    close(fd);
}
static void keyboard_enter(void* data, struct wl_keyboard* k, uint32_t serial,
                           struct wl_surface* surface, struct wl_array* keys) {
    struct window* w = data;
    (void)k;
    (void)surface;
    (void)keys;
    w->serial = serial;
    w->has_serial = 1;
}
static void keyboard_leave(void* data, struct wl_keyboard* k, uint32_t serial,
                           struct wl_surface* surface) {
    (void)data;
    (void)k;
    (void)serial;
    (void)surface;
}
static void keyboard_key(void* data, struct wl_keyboard* k, uint32_t serial, uint32_t time,
                         uint32_t key, uint32_t state) {
    struct window* w = data;
    (void)k;
    (void)time;
    (void)key;
    (void)state;
    w->serial = serial;
    w->has_serial = 1;
}
static void keyboard_modifiers(void* data, struct wl_keyboard* k, uint32_t serial,
                               uint32_t depressed, uint32_t latched, uint32_t locked,
                               uint32_t group) {
    (void)data;
    (void)k;
    (void)serial;
    (void)depressed;
    (void)latched;
    (void)locked;
    (void)group;
}
static void keyboard_repeat_info(void* data, struct wl_keyboard* k, int32_t rate, int32_t delay) {
    (void)data;
    (void)k;
    (void)rate;
    (void)delay;
}
static const struct wl_keyboard_listener keyboard_listener = {
    keyboard_keymap, keyboard_enter,     keyboard_leave,
    keyboard_key,    keyboard_modifiers, keyboard_repeat_info};

static void seat_capabilities(void* data, struct wl_seat* seat, uint32_t capabilities) {
    struct window* w = data;
    if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && !w->keyboard) {
        w->keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(w->keyboard, &keyboard_listener, w);
    }
}
static void seat_name(void* data, struct wl_seat* seat, const char* name) {
    (void)data;
    (void)seat;
    (void)name;
}
static const struct wl_seat_listener seat_listener = {seat_capabilities, seat_name};

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                   uint32_t version) {
    struct window* w = data;
    (void)version;
    if (strcmp(interface, wl_compositor_interface.name) == 0) {
        w->compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 4);
    } else if (strcmp(interface, wl_shm_interface.name) == 0) {
        w->shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
    } else if (strcmp(interface, xdg_wm_base_interface.name) == 0) {
        w->shell = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
        xdg_wm_base_add_listener(w->shell, &shell_listener, w);
    } else if (strcmp(interface, xdg_activation_v1_interface.name) == 0) {
        w->activation = wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1);
    } else if (strcmp(interface, wl_seat_interface.name) == 0 && !w->seat) {
        w->seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
        wl_seat_add_listener(w->seat, &seat_listener, w);
    }
}
static void global_remove(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}
static const struct wl_registry_listener registry_listener = {global, global_remove};

static void token_done(void* data, struct xdg_activation_token_v1* token, const char* text) {
    (void)data;
    printf("token %s\n", text);
    fflush(stdout);
    xdg_activation_token_v1_destroy(token);
}
static const struct xdg_activation_token_v1_listener token_listener = {token_done};

static void request_token(struct window* w) {
    if (!w->activation) {
        say("error: no xdg_activation_v1");
        return;
    }
    struct xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(w->activation);
    xdg_activation_token_v1_add_listener(token, &token_listener, w);
    xdg_activation_token_v1_set_surface(token, w->surface);
    if (w->has_serial && w->seat) xdg_activation_token_v1_set_serial(token, w->serial, w->seat);
    xdg_activation_token_v1_commit(token);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fputs("usage: wayland_test_window TITLE\n", stderr);
        return 2;
    }
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) {
        say("error: no Wayland display");
        return 1;
    }
    struct window w = {0};
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, &w);
    wl_display_roundtrip(display);
    if (!w.compositor || !w.shm || !w.shell) {
        say("error: the compositor lacks wl_compositor, wl_shm or xdg_wm_base");
        return 1;
    }
    w.surface = wl_compositor_create_surface(w.compositor);
    w.xdg_surface = xdg_wm_base_get_xdg_surface(w.shell, w.surface);
    xdg_surface_add_listener(w.xdg_surface, &surface_listener, &w);
    w.toplevel = xdg_surface_get_toplevel(w.xdg_surface);
    xdg_toplevel_add_listener(w.toplevel, &toplevel_listener, &w);
    xdg_toplevel_set_title(w.toplevel, argv[1]);
    xdg_toplevel_set_app_id(w.toplevel, "tovimar-test-window");
    wl_surface_commit(w.surface);
    wl_display_flush(display);
    say("shown");

    char line[64];
    size_t used = 0;
    for (;;) {
        while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
        wl_display_flush(display);
        struct pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {0, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            wl_display_cancel_read(display);
            if (errno == EINTR) continue;
            return 1;
        }
        if (fds[0].revents & POLLIN) {
            if (wl_display_read_events(display) != 0) return 1;
        } else {
            wl_display_cancel_read(display);
        }
        if (wl_display_dispatch_pending(display) < 0) return 1;
        if (fds[0].revents & (POLLERR | POLLHUP)) return 1;
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            const ssize_t n = read(0, line + used, sizeof line - used);
            if (n <= 0) break;
            used += (size_t)n;
            char* end;
            while ((end = memchr(line, '\n', used))) {
                *end = '\0';
                if (strcmp(line, "token") == 0) request_token(&w);
                used -= (size_t)(end + 1 - line);
                memmove(line, end + 1, used);
            }
            if (used == sizeof line) used = 0;
        }
    }
    wl_display_disconnect(display);
    return 0;
}
