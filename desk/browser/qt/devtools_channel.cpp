/*
 * Reaches the engine's DevTools agent through an in-process frontend page instead of a socket.
 * DevToolsChannel owns an off-the-record profile, a blank inspected page and a ChannelPage that
 * becomes that page's DevTools page. In the ChannelPage, an injected script replaces DevToolsAPI,
 * empties every added script element and offers send/take, while FrontendOnly blocks every request
 * but the devtools main frame. FrontendTransport turns outgoing protocol text into runJavaScript
 * calls. It takes incoming messages from marked console lines, or pulls them when they are long,
 * and hands them on strictly by sequence number. The channel stays Starting until a probe is
 * answered, queues attachments until then, and once Failed stays Failed.
 */
#include "desk/browser/qt/devtools_channel.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>

#include <thread>

namespace desk::qt {

namespace {

// Console lines of the channel script start with this mark.
const QString kMark = QStringLiteral("\u0001twcdp ");
// Neither mark is a prefix of the other, because kMark ends in a space; consoleLine still tests
// for this one first.
const QString kPullMark = QStringLiteral("\u0001twcdp-pull");

// Runs in the channel page's main world before its own document: takes the
// place of the DevTools application's message entry points, keeps the
// bundled application's scripts from running, and offers send/take to us.
QString channelScript()
{
    // The script numbers each message from 1, which matches the transport's next_ starting at 1. A
    // message up to LIMIT units is logged as mark, seq and text. A longer one, for example 20000
    // units with seq 7, is queued, and a pull line is logged only when the queue grows from empty
    // to one. Chunks are gathered until their UTF-8 byte count reaches the size announced with the
    // first chunk. The Proxy answers every other DevToolsAPI member with a no-op, and the property
    // cannot be replaced.
    return QStringLiteral(R"JS((function () {
  'use strict';
  if (window.__twcdp) return;
  var LIMIT = %1, seq = 0, queue = [], chunks = null, chunkBytes = 0, chunkTotal = 0;
  function hand(text) {
    seq += 1;
    if (text.length <= LIMIT) {
      // The engine keeps console messages; let it drop them now and then.
      if (seq % 200 === 0) console.clear();
      console.log('\u0001twcdp ' + seq + ' ' + text);
    } else {
      queue.push([seq, text]);
      if (queue.length === 1) console.log('\u0001twcdp-pull');
    }
  }
  var api = {
    dispatchMessage: function (message) {
      hand(typeof message === 'string' ? message : JSON.stringify(message));
    },
    dispatchMessageChunk: function (chunk, size) {
      if (size) { chunks = []; chunkBytes = 0; chunkTotal = size; }
      if (!chunks) return;
      chunks.push(chunk);
      chunkBytes += new TextEncoder().encode(chunk).length;
      if (chunkBytes >= chunkTotal) { var whole = chunks.join(''); chunks = null; hand(whole); }
    }
  };
  var quiet = function () {};
  var front = new Proxy(api, { get: function (t, name) { return name in t ? t[name] : quiet; } });
  Object.defineProperty(window, 'DevToolsAPI', { get: function () { return front; }, set: quiet, configurable: false });
  Object.defineProperty(window, '__twcdp', { value: Object.freeze({
    send: function (text) {
      DevToolsHost.sendMessageToEmbedder(JSON.stringify({ id: 0, method: 'dispatchProtocolMessage', params: [text] }));
    },
    take: function () { var m = queue.shift(); return m ? [m[0], m[1], queue.length] : null; }
  }) });
  new MutationObserver(function (records) {
    records.forEach(function (r) {
      r.addedNodes.forEach(function (n) {
        if (n.nodeName === 'SCRIPT') { n.type = 'text/x-inert'; n.removeAttribute('src'); n.text = ''; }
      });
    });
  }).observe(document, { childList: true, subtree: true });
})();)JS")
        .arg(FrontendTransport::kConsoleLimit);
}

// Lets only the frontend document itself load into the channel page: none
// of the bundled application's scripts, styles or images.
class FrontendOnly : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        // A script or stylesheet from the devtools scheme is blocked, and so is a main frame of
        // any other scheme such as about:blank.
        const bool frontend = info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame &&
                              info.requestUrl().scheme() == QLatin1String("devtools");
        if (!frontend)
            info.block(true);
    }
};

}  // namespace

class ChannelPage : public QWebEnginePage {
public:
    ChannelPage(QWebEngineProfile* profile, FrontendTransport* transport, QObject* parent)
        : QWebEnginePage(profile, parent), transport_(transport)
    {}

protected:
    // Every console message, at any level, goes to the transport, which drops those without a
    // mark.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int, const QString&) override
    {
        if (transport_)
            transport_->consoleLine(message);
    }

private:
    // Null once the transport is deleted, so console lines that come in later are dropped.
    QPointer<FrontendTransport> transport_;
};

// ---- transport

FrontendTransport::FrontendTransport(QObject* parent) : QObject(parent) {}

// The callbacks test only whether their weak copy of alive_ has expired, and that happens when
// this member is destroyed along with the object.
FrontendTransport::~FrontendTransport() { *alive_ = false; }

void FrontendTransport::sendText(const std::string& utf8)
{
    if (closed_)
        return;
    if (!page_) {
        // Kept in order and sent by pageLoaded once the channel page's document exists.
        outbox_.push_back(utf8);
        return;
    }
    // A JSON string literal is a JavaScript string literal as well.
    const std::string literal = cdp::Json(utf8).dump(-1, ' ', false, cdp::Json::error_handler_t::replace);
    // The replace handler turns invalid UTF-8 into replacement characters instead of throwing. For
    // example, {"id":1} becomes the call __twcdp.send("{\"id\":1}").
    page_->runJavaScript(QStringLiteral("__twcdp.send(") + QString::fromStdString(literal) + QLatin1Char(')'),
                         QWebEngineScript::MainWorld);
}

void FrontendTransport::pageLoaded(QWebEnginePage* page)
{
    page_ = page;
    // Drains in the order queued. If the page goes away midway, the rest stay queued until the
    // next pageLoaded.
    while (!outbox_.empty() && page_) {
        const std::string text = std::move(outbox_.front());
        outbox_.pop_front();
        sendText(text);
    }
}

void FrontendTransport::fail(const std::string& reason)
{
    if (closed_)
        return;
    // Set before onClosed runs, so sending, console lines and any second fail are ignored from
    // here on, and onClosed is heard only once.
    closed_ = true;
    outbox_.clear();
    if (onClosed)
        onClosed(reason);
}

void FrontendTransport::consoleLine(const QString& line)
{
    if (closed_)
        return;
    if (line.startsWith(kPullMark)) {
        pull();
        return;
    }
    if (!line.startsWith(kMark))
        return;
    const int space = line.indexOf(QLatin1Char(' '), kMark.size());
    if (space < 0)
        return;
    bool ok = false;
    const std::uint64_t seq = QStringView(line).mid(kMark.size(), space - kMark.size()).toULongLong(&ok);
    if (!ok)
        return;
    Item item;
    // Console messages stay raw text (ready but not parsed), so flush hands them to onText rather
    // than onMessage.
    item.ready = true;
    item.text = QStringView(line).mid(space + 1).toUtf8().toStdString();
    // emplace leaves an existing entry for the same seq untouched; flush may then release this
    // item and any later ones waiting behind it.
    inbox_.emplace(seq, std::move(item));
    flush();
}

void FrontendTransport::pull()
{
    // Keeps at most one take() in flight. A pull line that comes meanwhile is dropped, but the
    // callback pulls again while the page still reports queued messages.
    if (pulling_ || !page_)
        return;
    pulling_ = true;
    std::weak_ptr<bool> alive = alive_;
    page_->runJavaScript(QStringLiteral("__twcdp.take()"), QWebEngineScript::MainWorld,
                         [this, alive](const QVariant& v) {
                             if (alive.expired())
                                 return;
                             pulling_ = false;
                             const QVariantList taken = v.toList();
                             // take() gives null on an empty queue, which converts to an empty
                             // list and ends the pulling.
                             if (taken.size() < 3)
                                 return;
                             arrived(taken.at(0).toULongLong(), taken.at(1).toString());
                             if (taken.at(2).toInt() > 0)
                                 pull();
                         });
}

void FrontendTransport::arrived(std::uint64_t seq, const QString& text)
{
    // A large message is made UTF-8 and parsed on a worker; it keeps its
    // place in the order until that is done.
    inbox_.emplace(seq, Item{});
    // The empty, not-ready placeholder holds its seq, so flush stops there and later console
    // messages wait. The worker parses with exceptions off, so bad JSON becomes a discarded value
    // that flush skips. The result is queued back to the application object's thread.
    std::weak_ptr<bool> alive = alive_;
    QPointer<FrontendTransport> self(this);
    std::thread([self, alive, seq, text] {
        auto message = std::make_shared<cdp::Json>(cdp::Json::parse(text.toUtf8().toStdString(), nullptr, false));
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, alive, seq, message] {
                // Both checks are needed: alive_ expiring and the QPointer going null each mean
                // the transport is gone.
                if (alive.expired() || !self)
                    return;
                auto it = self->inbox_.find(seq);
                if (it == self->inbox_.end())
                    return;
                it->second.ready = true;
                it->second.parsed = true;
                it->second.message = std::move(*message);
                self->flush();
            },
            Qt::QueuedConnection);
    }).detach();
}

void FrontendTransport::flush()
{
    std::weak_ptr<bool> alive = alive_;
    // Only the item numbered next_ that is ready is handed out. For example, inbox {1 ready, 2
    // pending, 3 ready} with next_ 1 releases 1 and then stops until 2 is parsed. alive and
    // closed_ are re-tested each turn, because a callback can destroy or fail the transport.
    while (!alive.expired() && !closed_) {
        auto it = inbox_.begin();
        if (it == inbox_.end() || it->first != next_ || !it->second.ready)
            return;
        Item item = std::move(it->second);
        inbox_.erase(it);
        ++next_;
        if (item.parsed) {
            if (!item.message.is_discarded() && onMessage)
                onMessage(item.message);
        } else if (onText) {
            onText(item.text);
        }
    }
}

// ---- the hub

DevToolsChannel::DevToolsChannel(int readyLimitMs, QObject* parent) : QObject(parent), readyLimitMs_(readyLimitMs)
{
    // Off the record: nothing of the channel is written to disk.
    profile_ = new QWebEngineProfile(this);
    // The connection owns the transport. transport_ is a plain pointer kept for pageLoaded and
    // fail, and is valid only while connection_ lives.
    auto transport = std::make_unique<FrontendTransport>();
    transport_ = transport.get();
    connection_ = std::make_unique<cdp::Connection>(std::move(transport));

    inspected_ = new QWebEnginePage(profile_, this);
    channel_ = new ChannelPage(profile_, transport_, this);
    // Parented to channel_, so it goes with the page.
    channel_->setUrlRequestInterceptor(new FrontendOnly(channel_));
    QWebEngineScript script;
    script.setName(QStringLiteral("tarnwick-devtools-channel"));
    // Injected at document creation in the main world, so it is in place before the frontend's own
    // scripts; the __twcdp guard makes a second run do nothing.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(channelScript());
    channel_->scripts().insert(script);

    // Only a load that finishes while Starting counts. A successful devtools-scheme load flushes
    // the outbox and starts probing.
    connect(channel_, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (state_ != State::Starting)
            return;
        if (!ok || channel_->url().scheme() != QLatin1String("devtools")) {
            failAll("the DevTools frontend did not load");
            return;
        }
        transport_->pageLoaded(channel_);
        probe(0);
    });
    // Before Ready, lose turns this into failAll; after Ready, it is reported as lost.
    connect(channel_, &QWebEnginePage::renderProcessTerminated, this,
            [this] { lose("the DevTools channel's process ended"); });
    // Hidden pages get the engine's background scheduling, which slows every
    // message down several times; these two are never shown, but count as seen.
    inspected_->setVisible(true);
    channel_->setVisible(true);
    inspected_->load(QUrl(QStringLiteral("about:blank")));
    inspected_->setDevToolsPage(channel_);
    // An engine that never loads the frontend at all.
    QTimer::singleShot(readyLimitMs, this, [this] {
        if (state_ == State::Starting)
            failAll("the DevTools channel did not answer");
    });
}

DevToolsChannel::~DevToolsChannel()
{
    // Fails waiting attachments while the connection still exists. The connection, and with it the
    // transport, goes before the pages, and the profile goes last because the pages use it.
    failAll("DevTools channel closed");
    connection_.reset();
    delete channel_;
    delete inspected_;
    delete profile_;
}

void DevToolsChannel::probe(int attempt)
{
    if (state_ != State::Starting)
        return;
    QPointer<DevToolsChannel> self(this);
    connection_->send(
        "Target.getTargetInfo", cdp::Json::object(),
        [self](const support::Result<cdp::Json>& reply) {
            if (self && reply)
                self->becomeReady();
        },
        2000);
    // Probes every 100 ms. With readyLimitMs 30000, attempt 298 schedules attempt 299, since 29900
    // < 30000, and attempt 299 schedules nothing, so there are 300 probes. Each waits up to 2000
    // ms for an answer, and the first answer makes the channel Ready.
    const int every = 100;
    if ((attempt + 1) * every < readyLimitMs_)
        QTimer::singleShot(every, this, [this, attempt] { probe(attempt + 1); });
}

void DevToolsChannel::becomeReady()
{
    if (state_ != State::Starting)
        return;
    state_ = State::Ready;
    // Moved out before the steps run, so a step that calls whenReady again runs at once instead of
    // changing waiting_ while it is being iterated.
    auto waiting = std::move(waiting_);
    for (auto& [step, done] : waiting)
        step();
}

void DevToolsChannel::failAll(const std::string& reason)
{
    if (state_ == State::Failed)
        return;
    state_ = State::Failed;
    failure_ = reason;
    // Told first, so what waits on the channel learns what to make of the
    // failures that follow.
    QPointer<DevToolsChannel> self(this);
    // Emitted before anything else is touched; a slot may delete this object, which the QPointer
    // check catches.
    emit failed(QString::fromStdString(reason));
    if (!self)
        return;
    // Closes the transport first. The queued steps are then dropped and never run; only their done
    // callbacks hear the reason.
    transport_->fail(reason);
    auto waiting = std::move(waiting_);
    for (auto& [step, done] : waiting)
        if (done)
            done(support::failure(reason));
}

void DevToolsChannel::lose(const std::string& reason)
{
    // A loss before Ready is reported through failAll, so failed is emitted rather than lost.
    if (state_ != State::Ready) {
        failAll(reason);  // it never came up
        return;
    }
    state_ = State::Failed;
    failure_ = reason;
    QPointer<DevToolsChannel> self(this);
    emit lost(QString::fromStdString(reason));
    if (!self)
        return;
    // Every command in flight fails now, naming its method.
    transport_->fail(reason);
}

qint64 DevToolsChannel::rendererPid() const { return channel_ ? channel_->renderProcessPid() : 0; }

void DevToolsChannel::whenReady(std::function<void()> step, Attached done)
{
    switch (state_) {
    // A step queued without a done callback is dropped silently if the channel fails later.
    case State::Starting: waiting_.emplace_back(std::move(step), std::move(done)); break;
    case State::Ready: step(); break;
    case State::Failed:
        if (done)
            done(support::failure(failure_));
        break;
    }
}

void DevToolsChannel::attachPage(const QString& token, Attached done)
{
    whenReady([this, token, done] { find(token, done, 0); }, done);
}

void DevToolsChannel::attachTarget(const std::string& targetId, Attached done)
{
    whenReady([this, targetId, done] { attachTo(targetId, done); }, done);
}

bool DevToolsChannel::gaveUp(const Attached& done, int attempt)
{
    if (state_ == State::Failed) {
        done(support::failure(failure_));
        return true;
    }
    // With the defaults (30000 / 100), attempts 0 to 299 look at the target list and attempt 300
    // gives up, about 30 seconds in all.
    if (attempt * kFindEveryMs >= kFindLimitMs) {
        done(support::failure("DevTools target not found"));
        return true;
    }
    return false;
}

void DevToolsChannel::find(const QString& token, Attached done, int attempt)
{
    if (gaveUp(done, attempt))
        return;
    QPointer<DevToolsChannel> self(this);
    const std::string mark = token.toStdString();
    connection_->send("Target.getTargets", cdp::Json::object(),
                      [self, token, mark, done, attempt](const support::Result<cdp::Json>& r) {
                          if (!self)
                              return;
                          std::string targetId;
                          // The token only has to occur within the address. If several page
                          // targets match, the last one listed wins.
                          if (r && r->contains("targetInfos") && (*r)["targetInfos"].is_array())
                              for (const auto& t : (*r)["targetInfos"])
                                  if (t.value("type", "") == "page" &&
                                      t.value("url", "").find(mark) != std::string::npos)
                                      targetId = t.value("targetId", "");
                          if (targetId.empty()) {
                              // A failed reply and a missing page are both retried, and each retry
                              // counts toward gaveUp.
                              QTimer::singleShot(kFindEveryMs, self, [self, token, done, attempt] {
                                  if (self)
                                      self->find(token, done, attempt + 1);
                              });
                              return;
                          }
                          self->attachTo(targetId, done);
                      });
}

void DevToolsChannel::attachShown(Address address, Taken taken, Attached done)
{
    whenReady([this, address, taken, done] { findShown(address, taken, done, 0); }, done);
}

void DevToolsChannel::findShown(Address address, Taken taken, Attached done, int attempt)
{
    if (gaveUp(done, attempt))
        return;
    QPointer<DevToolsChannel> self(this);
    auto again = [self, address, taken, done, attempt] {
        QTimer::singleShot(kFindEveryMs, self, [self, address, taken, done, attempt] {
            if (self)
                self->findShown(address, taken, done, attempt + 1);
        });
    };
    // address() is read anew on each attempt so it follows the caller's page. While it is empty,
    // the agent is not asked at all.
    const std::string shown = address();
    if (shown.empty()) {
        again();
        return;
    }
    connection_->send("Target.getTargets", cdp::Json::object(),
                      [self, address, taken, done, attempt, shown, again](const support::Result<cdp::Json>& r) {
                          if (!self)
                              return;
                          // One page only: two on the same address could be
                          // either (the first commit of a page lists it with
                          // its address only once it is there, so a page not
                          // listed yet is waited for too).
                          std::string targetId;
                          int found = 0;
                          if (r && r->contains("targetInfos") && (*r)["targetInfos"].is_array())
                              for (const auto& t : (*r)["targetInfos"]) {
                                  if (t.value("type", "") != "page" || t.value("url", "") != shown)
                                      continue;
                                  const std::string id = t.value("targetId", "");
                                  // Skips targets opened by a popup and targets `taken` claims.
                                  // found counts the rest, and anything but exactly one leads to
                                  // another look.
                                  if (!t.value("openerId", "").empty() || taken(id))
                                      continue;
                                  targetId = id;
                                  ++found;
                              }
                          if (found != 1) {
                              again();
                              return;
                          }
                          self->attachTo(targetId, [self, address, taken, done, attempt,
                                                    again](const support::Result<Attachment>& a) {
                              if (!self)
                                  return;
                              // A failed attach is retried rather than reported, so only the time
                              // limit or a channel failure ends the search.
                              if (!a) {
                                  again();
                                  return;
                              }
                              self->confirmShown(*a, address, taken, done, attempt);
                          });
                      });
}

void DevToolsChannel::confirmShown(const Attachment& attachment, Address address, Taken taken, Attached done,
                                   int attempt)
{
    QPointer<DevToolsChannel> self(this);
    connection_->send("Target.getTargetInfo", {{"targetId", attachment.targetId}},
                      [self, attachment, address, taken, done, attempt](const support::Result<cdp::Json>& r) {
                          if (!self)
                              return;
                          // Empty when the reply failed, which never equals a non-empty address,
                          // so the search tries again.
                          const std::string now = r && r->contains("targetInfo") && (*r)["targetInfo"].is_object()
                                                      ? (*r)["targetInfo"].value("url", "")
                                                      : std::string();
                          const std::string shown = address();
                          // `taken` is asked again, because another page may have claimed the
                          // target while it was being attached.
                          if (!shown.empty() && now == shown && !taken(attachment.targetId)) {
                              done(attachment);
                              return;
                          }
                          // Moved on between the list and the attachment:
                          // let it go and look again.
                          self->detachSession(attachment.sessionId);
                          QTimer::singleShot(kFindEveryMs, self, [self, address, taken, done, attempt] {
                              if (self)
                                  self->findShown(address, taken, done, attempt + 1);
                          });
                      });
}

void DevToolsChannel::attachTo(const std::string& targetId, Attached done)
{
    if (state_ == State::Failed) {
        done(support::failure(failure_));
        return;
    }
    connection_->send("Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}},
                      [done, targetId](const support::Result<cdp::Json>& a) {
                          // A reply without a session gets the fixed message; a failed reply
                          // passes on its own error.
                          const std::string sid = a ? a->value("sessionId", "") : "";
                          if (sid.empty())
                              done(support::failure(a ? "Target.attachToTarget: no session" : a.error()));
                          else
                              done(Attachment{sid, targetId});
                      });
}

void DevToolsChannel::detachSession(const std::string& sessionId)
{
    // Sent only while Ready; there is no callback, and the reply is ignored after the 5000 ms
    // limit.
    if (state_ == State::Ready && !sessionId.empty())
        connection_->send("Target.detachFromTarget", {{"sessionId", sessionId}}, nullptr, 5000);
}

}  // namespace desk::qt
