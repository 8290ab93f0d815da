/*
 * Finds the Xft.dpi setting in the text that the first root window of an X display carries.
 * xftDpiOf fetches that text over a connection of its own and passes it to xftDpiIn, which parses
 * it without touching a display. Nothing is kept between calls, and a failure at any step gives an
 * empty result.
 */
#include "platform/linux/x_resources_x11.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <sstream>

namespace tovimar {

namespace {

// The resource database is plain text; a desktop's is a few kilobytes.
constexpr uint32_t kMaxResourceWords = 1 << 20;

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::optional<double> xftDpiIn(const std::string& resources) {
    std::optional<double> dpi;
    std::istringstream lines(resources);
    std::string line;
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        // The name must match whole, so a line "! Xft.dpi: 96" is skipped.
        if (colon == std::string::npos || trimmed(line.substr(0, colon)) != "Xft.dpi") continue;
        const std::string value = trimmed(line.substr(colon + 1));
        char* end = nullptr;
        const double number = std::strtod(value.c_str(), &end);
        // The number must fill the value: "96" gives 96.0, while "96dpi" or "0" leaves an earlier
        // line's result standing.
        if (!value.empty() && end && *end == '\0' && number > 0.0) dpi = number;
    }
    return dpi;
}

std::optional<double> xftDpiOf(const std::string& display) {
    int screenNumber = 0;
    std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> c(
        xcb_connect(display.c_str(), &screenNumber), xcb_disconnect);
    // xcb_connect returns an object even when it fails, so the error has to be asked for.
    if (!c || xcb_connection_has_error(c.get())) return std::nullopt;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
    if (!screens.rem) return std::nullopt;
    // Xlib reads the database from the first screen's root.
    const xcb_window_t root = screens.data->root;
    std::unique_ptr<xcb_get_property_reply_t, void (*)(void*)> reply(
        xcb_get_property_reply(c.get(),
                               xcb_get_property(c.get(), 0, root, XCB_ATOM_RESOURCE_MANAGER,
                                                XCB_ATOM_STRING, 0, kMaxResourceWords),
                               nullptr),
        std::free);
    // A property that is not set still gets a reply, with format 0.
    if (!reply || reply->format != 8 || reply->type != XCB_ATOM_STRING) return std::nullopt;
    const char* value = static_cast<const char*>(xcb_get_property_value(reply.get()));
    const int length = xcb_get_property_value_length(reply.get());
    if (!value || length <= 0) return std::nullopt;
    // The value has no terminating zero, so its length must be passed.
    return xftDpiIn(std::string(value, static_cast<std::size_t>(length)));
}

}  // namespace tovimar
