#pragma once

// Sees from outside when another program's top-level windows are mapped and first painted on an X
// server: the root window's substructure tells of new and mapped windows, and a DAMAGE object on
// each new window tells when pixels first reach it (the program's first flush of its backing store).
// Nothing in the watched program changes, so a program of ours and a bare one are timed alike.
#include <QElapsedTimer>
#include <QSize>
#include <QString>
#include <QVector>
#include <functional>
#include <poll.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

namespace bench {

struct ShownWindow
{
    xcb_window_t id = 0;
    QString title;
    QSize size;
    // Milliseconds on the watch's clock; -1 until it happened.
    double mapped = -1;
    double painted = -1;
    double unmapped = -1;
};

class WindowWatch
{
public:
    ~WindowWatch()
    {
        if (m_c)
            xcb_disconnect(m_c);
    }

    bool open(const QByteArray &display, QString *error)
    {
        int screenNumber = 0;
        m_c = xcb_connect(display.constData(), &screenNumber);
        if (xcb_connection_has_error(m_c)) {
            *error = QStringLiteral("cannot connect to display %1").arg(QString::fromLatin1(display));
            return false;
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_c));
        for (int i = 0; i < screenNumber; ++i)
            xcb_screen_next(&it);
        m_root = it.data->root;
        const xcb_query_extension_reply_t *damage = xcb_get_extension_data(m_c, &xcb_damage_id);
        if (!damage || !damage->present) {
            *error = QStringLiteral("the X server has no DAMAGE extension");
            return false;
        }
        m_damageEvent = damage->first_event + XCB_DAMAGE_NOTIFY;
        free(xcb_damage_query_version_reply(m_c, xcb_damage_query_version(m_c, 1, 1), nullptr));
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_c, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_c);
        return true;
    }

    // A new run: the clock starts now and what was seen before is forgotten.
    void restart()
    {
        drain();
        m_windows.clear();
        m_clock.start();
    }
    double now() const { return double(m_clock.nsecsElapsed()) / 1e6; }
    const QVector<ShownWindow> &windows() const { return m_windows; }

    // Reads events until done() holds or timeoutMs passes on the clock; true when done() held.
    bool waitUntil(const std::function<bool(const QVector<ShownWindow> &)> &done, double timeoutMs)
    {
        while (!done(m_windows)) {
            const double left = timeoutMs - now();
            if (left <= 0)
                return false;
            pollfd fd{xcb_get_file_descriptor(m_c), POLLIN, 0};
            ::poll(&fd, 1, int(left) + 1);
            handleEvents();
            if (xcb_connection_has_error(m_c))
                return false;
        }
        return true;
    }

private:
    void drain()
    {
        while (xcb_generic_event_t *e = xcb_poll_for_event(m_c))
            free(e);
    }

    void handleEvents()
    {
        while (xcb_generic_event_t *e = xcb_poll_for_event(m_c)) {
            const double t = now();
            const uint8_t type = e->response_type & 0x7f;
            if (type == XCB_CREATE_NOTIFY) {
                const auto *c = reinterpret_cast<xcb_create_notify_event_t *>(e);
                // Watched from its creation: the first paint follows the map and can come at once.
                if (c->parent == m_root && !c->override_redirect) {
                    xcb_damage_create(m_c, xcb_generate_id(m_c), c->window,
                                      XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                    xcb_flush(m_c);
                }
            } else if (type == XCB_MAP_NOTIFY) {
                const auto *m = reinterpret_cast<xcb_map_notify_event_t *>(e);
                if (m->event == m_root && !m->override_redirect) {
                    ShownWindow w;
                    w.id = m->window;
                    w.mapped = t;
                    describe(w);
                    m_windows.append(w);
                }
            } else if (type == XCB_UNMAP_NOTIFY) {
                const auto *u = reinterpret_cast<xcb_unmap_notify_event_t *>(e);
                if (ShownWindow *w = find(u->window); w && w->unmapped < 0)
                    w->unmapped = t;
            } else if (type == m_damageEvent) {
                const auto *d = reinterpret_cast<xcb_damage_notify_event_t *>(e);
                if (ShownWindow *w = find(d->drawable); w && w->painted < 0 && w->unmapped < 0)
                    w->painted = t;
            }
            free(e);
        }
    }

    // The last window of that id mapped, if any.
    ShownWindow *find(xcb_window_t id)
    {
        for (int i = m_windows.size() - 1; i >= 0; --i) {
            if (m_windows[i].id == id)
                return &m_windows[i];
        }
        return nullptr;
    }

    void describe(ShownWindow &w)
    {
        if (auto *g = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, w.id), nullptr)) {
            w.size = QSize(g->width, g->height);
            free(g);
        }
        const auto cookie =
            xcb_get_property(m_c, 0, w.id, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256);
        if (auto *p = xcb_get_property_reply(m_c, cookie, nullptr)) {
            w.title = QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(p)),
                                        xcb_get_property_value_length(p));
            free(p);
        }
    }

    xcb_connection_t *m_c = nullptr;
    xcb_window_t m_root = 0;
    uint8_t m_damageEvent = 0;
    QElapsedTimer m_clock;
    QVector<ShownWindow> m_windows;
};

} // namespace bench
