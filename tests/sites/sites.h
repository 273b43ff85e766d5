#pragma once
// The look-alike sites, one per platform, plus the common hosts.
#include "site.h"

#include <memory>
#include <vector>

namespace sandbox {

std::unique_ptr<Site> makePddSite(SiteContext& context);
std::unique_ptr<Site> makeJdSite(SiteContext& context);
std::unique_ptr<Site> makeTaobaoSite(SiteContext& context);
std::unique_ptr<Site> make1688Site(SiteContext& context);
std::unique_ptr<Site> makeTimeSite(SiteContext& context);

// All of them, in routing order.
std::vector<std::unique_ptr<Site>> makeSites(SiteContext& context);

}  // namespace sandbox
