// The time source: any request to its host answers with the Date header
// every sandbox answer carries (HEAD / is what the desk sends).
#include "sites.h"

namespace sandbox {
namespace {

class TimeSite : public Site {
public:
    using Site::Site;
    bool owns(const std::string& host) const override { return host == context_.hostName("time_source"); }
    void handle(const SiteRequest&, httplib::Response& res) override
    {
        sendHtml(res, htmlPage("time", "<p>sandbox time source</p>"));
    }
};

}  // namespace

std::unique_ptr<Site> makeTimeSite(SiteContext& context) { return std::make_unique<TimeSite>(context); }

std::vector<std::unique_ptr<Site>> makeSites(SiteContext& context)
{
    std::vector<std::unique_ptr<Site>> sites;
    sites.push_back(makeTimeSite(context));
    sites.push_back(makePddSite(context));
    sites.push_back(makeJdSite(context));
    sites.push_back(makeTaobaoSite(context));
    sites.push_back(make1688Site(context));
    return sites;
}

}  // namespace sandbox
