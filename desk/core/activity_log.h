#pragma once
// The per-platform activity logs: lines stamped with the time a web host
// reports in its "Date:" header, moved to China Standard Time.
#include <functional>
#include <string>
#include <string_view>

#include "desk/core/http_date.h"
#include "desk/core/page_state.h"

namespace desk {

// Asks the time source (blocks for up to the HTTP time-out; never call on the
// GUI thread). Falls back to 1 January of the year 100 plus 8 hours.
NetTime network_now();

// "yyyy年M月d日hh时mm分ss秒 ->" + message + "\r\n", in GBK.
std::string format_log_line(const NetTime& now, std::string_view messageGbk);

// Appends one line to the platform's log. Never blocks the caller on the
// network: the stamp is fetched on the log writer's own thread. Lines of one
// caller keep their order.
void log_line(PageState& log, std::string_view messageGbk);

// Hears each line as it is written to its log (stamped, GBK, with its CR LF),
// on the log writer's thread and in order; flush_log returns after the
// listeners have heard the lines it waited for. Keep a listener short, and
// let it write to no log.
using LogListener = std::function<void(const PageState& log, const std::string& lineGbk)>;
int listen_to_log_lines(LogListener listener);
void stop_listening_to_log_lines(int id);

// Waits until every line handed to log_line so far is in its log (tests).
void flush_log();

// For a page state that goes away: drops its lines still waiting and waits
// while a line is being written to it. PageState's destructor calls it
// (the log sets it as the state's destroy hook).
void forget_log_lines(const PageState& log);

}  // namespace desk
