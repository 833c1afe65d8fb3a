// The seam between the window (GTK + WebKitGTK) and the code that answers the
// page: the window hands every call from the page to a PageCommandPort and
// delivers events through a PageEventSink it implements. Nothing here touches
// GTK, so the command side is tested without a display.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qv::app {

// Who made a page call: the labels of the calling window and web view, and the
// origin of the page as the web view committed it ("quivenly://localhost").
struct PageCaller {
    std::string window;
    std::string webview;
    std::string origin;
    // Which load of the window's page made the call (it counts up each
    // time the page loads again); 0 where loads are not counted.
    std::uint64_t page_load = 0;
};

// The answer to one page call: `ok` with a JSON text in `body`, or a rejection
// whose `body` is the error text as the page sees it.
struct PageReply {
    bool ok = false;
    std::string body;
};

// Called exactly once per call, from any thread; the window marshals it back
// to the GTK thread before resolving the page's promise.
using PageReplyFn = std::function<void(PageReply)>;

// Answers page calls. `cmd` is the name the page invoked (a program command
// such as "bootstrap", or a shell command key "plugin:window|maximize");
// `args_json` is the JSON text of its argument object.
class PageCommandPort {
public:
    virtual ~PageCommandPort() = default;
    virtual void handle(const PageCaller& caller, std::string cmd, std::string args_json,
                        PageReplyFn reply) = 0;
};

// Delivers events to pages. Implementations may be called from any thread.
class PageEventSink {
public:
    virtual ~PageEventSink() = default;
    // To the page of every window.
    virtual void emit_all(std::string_view event, std::string payload_json) = 0;
    // To the page of the window with this label; nothing when there is none.
    virtual void emit_to(std::string_view window, std::string_view event,
                         std::string payload_json) = 0;
};

}  // namespace qv::app
