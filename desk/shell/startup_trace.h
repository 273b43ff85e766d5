#pragma once
// For measuring start-up from outside: with TARNWICK_TRACE_STARTUP set, the
// desk writes "loaded <platform>" to stderr once, when each platform
// browser's first web page has finished loading. Off by default.
namespace desk {

class MainWindow;
class BrowserModule;

void trace_first_loads(MainWindow& window, BrowserModule& module);

}  // namespace desk
