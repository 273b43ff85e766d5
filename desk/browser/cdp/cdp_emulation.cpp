/*
 * Thin wrappers that build each Emulation command's parameters and send them on the session,
 * passing done through unchanged. setDeviceMetricsOverride converts its scale, and
 * setUserAgentOverride leaves out optional fields that are empty.
 */
#include "desk/browser/cdp/cdp_emulation.h"

namespace desk::cdp {

void setDeviceMetricsOverride(Session& s, int width, int height, bool mobile, int screenWidth, int screenHeight,
                              double deviceScaleFactor, int scalePercent, ReplyCallback done)
{
    // scale is sent as a fraction: a scalePercent of 150 goes out as 1.5, 100 as 1.0.
    s.send("Emulation.setDeviceMetricsOverride",
           {{"width", width},
            {"height", height},
            {"deviceScaleFactor", deviceScaleFactor},
            {"mobile", mobile},
            {"screenWidth", screenWidth},
            {"screenHeight", screenHeight},
            {"scale", scalePercent / 100.0}},
           std::move(done));
}

void setVisibleSize(Session& s, int width, int height, ReplyCallback done)
{
    s.send("Emulation.setVisibleSize", {{"width", width}, {"height", height}}, std::move(done));
}

void setTouchEmulationEnabled(Session& s, bool on, int maxTouchPoints, ReplyCallback done)
{
    s.send("Emulation.setTouchEmulationEnabled", {{"enabled", on}, {"maxTouchPoints", maxTouchPoints}},
           std::move(done));
}

void setUserAgentOverride(Session& s, const std::string& userAgent, const std::string& acceptLanguage,
                          const std::string& platform, ReplyCallback done)
{
    // An empty acceptLanguage or platform is left out, so no empty value is sent for it.
    Json p = {{"userAgent", userAgent}};
    if (!acceptLanguage.empty())
        p["acceptLanguage"] = acceptLanguage;
    if (!platform.empty())
        p["platform"] = platform;
    s.send("Emulation.setUserAgentOverride", std::move(p), std::move(done));
}

}  // namespace desk::cdp
