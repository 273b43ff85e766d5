#pragma once
// Where a browser's page is shown: its QWebEngineView in the container it
// was created in, the popups it opens, its DevTools window, full screen, and
// the parking window that keeps the view rendering while its container is
// out of sight. Knows nothing of DevTools sessions: what the page driver
// (qt_browser.h) needs to hear is told through Listener, what it needs done
// to the view are the few calls below. GUI thread only.
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QUrl>
#include <QWebEngineView>
#include <QWidget>

#include <string>
#include <vector>

class QWebEngineProfile;

namespace desk::qt {

class ViewHost : public QObject {
    Q_OBJECT
public:
    // What the host tells the page driver.
    class Listener {
    public:
        virtual ~Listener() = default;
        // The view was shown (not parked) or took the focus.
        virtual void viewActivated() = 0;
        // A key the view's widgets saw, as a Windows virtual-key code.
        virtual void keyPressed(int virtualKey) = 0;
        // A popup's first address (UTF-8); the name to give its frame, or
        // empty for none.
        virtual std::string popupOpened(const std::string& urlUtf8) = 0;
        // A new document started loading.
        virtual void documentStarted() = 0;
        // A load failed; the view's address (UTF-8).
        virtual void loadFailed(const std::string& urlUtf8) = 0;
        // The view went with its container: the page is gone.
        virtual void viewGone() = 0;
    };

    ViewHost(QWebEngineProfile* profile, QWidget* container, QRect place, QString windowName, Listener& listener);
    ~ViewHost() override;

    // Creates the view in its container, shows it and loads the address
    // (none when empty).
    void show(const QUrl& firstAddress);
    // Closes the view, its popups and DevTools window; the host stays, empty.
    void close();

    QWebEngineView* view() const { return view_; }
    bool hasView() const { return view_; }
    void load(const QUrl& url);
    void stop();
    void reload();
    QUrl url() const;
    void showDevTools();
    // Posted, never run in place: the request usually comes from a key
    // event of the very view that is about to change windows. Any thread.
    void setFullscreen(bool on);
    // Parks the view when its container is out of sight.
    void parkIfHidden();
    // The container the view was created in, while the view is parked
    // outside it; null otherwise.
    QWidget* parkedFrom() const;
    // Takes the view out of its container into a window of its own that is
    // never shown, its page hidden; false for none or one full screen.
    bool setAside();
    // Back into its container where it was, shown (or parked while the
    // container is out of sight); false unless it was aside.
    bool bringBack();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchWidget(QObject* w);
    bool parked() const;  // the view waits in the parking window
    void park();
    void unpark();
    void popupCreated(QWebEngineView* popup);

    QWebEngineProfile* profile_;
    QRect place_;
    QString windowName_;
    Listener& listener_;
    bool closing_ = false;
    QPointer<QWebEngineView> view_;
    QPointer<QWebEngineView> devTools_;
    std::vector<QPointer<QWebEngineView>> popups_;
    QPointer<QWidget> homeParent_;  // while full screen
    QRect homePlace_;
    // While the user looks at another page, the view waits in a window that
    // is never on screen, so the engine keeps rendering and taking input.
    QPointer<QWidget> container_;
    QPointer<QWidget> parking_;
    QRect parkedPlace_;
    bool aside_ = false;
    QRect asidePlace_;
};

}  // namespace desk::qt
