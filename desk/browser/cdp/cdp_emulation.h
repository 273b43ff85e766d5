/*
 * Free functions that each send one Emulation command on a Session; the callback defaults to none,
 * so callers that ignore the reply can leave it off.
 */
#pragma once
// Emulation: device metrics, touch and the user agent.
#include <string>

#include "desk/browser/cdp/cdp_session.h"

namespace desk::cdp {

// scalePercent is a whole percent, sent divided by 100.
void setDeviceMetricsOverride(Session& s, int width, int height, bool mobile, int screenWidth, int screenHeight,
                              double deviceScaleFactor, int scalePercent, ReplyCallback done = nullptr);
void setVisibleSize(Session& s, int width, int height, ReplyCallback done = nullptr);
void setTouchEmulationEnabled(Session& s, bool on, int maxTouchPoints, ReplyCallback done = nullptr);
void setUserAgentOverride(Session& s, const std::string& userAgent, const std::string& acceptLanguage,
                          const std::string& platform, ReplyCallback done = nullptr);

}  // namespace desk::cdp
