#pragma once

#include <QList>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QVariantMap>

namespace kolu {

// The observable state that the presence controller and the panel's content
// share: the content reports what the user does and where its clickable
// parts are; the controller writes back the mode the panel is in. Main
// thread only. A change signal fires only when a write changes the value.
class PanelUI : public QObject {
    Q_OBJECT
    // The pointer is over the orb.
    Q_PROPERTY(bool hovering READ hovering WRITE setHovering NOTIFY hoveringChanged)
    // The composer's text field has the keyboard focus.
    Q_PROPERTY(bool fieldFocused READ fieldFocused WRITE setFieldFocused NOTIFY fieldFocusedChanged)
    // Typed into the composer and not yet sent.
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    // Each increment asks the content to focus its text field.
    Q_PROPERTY(int focusRequest READ focusRequest WRITE setFocusRequest NOTIFY focusRequestChanged)
    // The panel shows the composer for typing.
    Q_PROPERTY(bool typeMode READ typeMode WRITE setTypeMode NOTIFY typeModeChanged)
    // A drawing is on stage: the panel sits in the bottom-right corner with the small orb.
    Q_PROPERTY(bool staged READ staged WRITE setStaged NOTIFY stagedChanged)
    // The orb's box for the current staging, and the share of its width
    // whose disc answers the pointer.
    Q_PROPERTY(qreal orbBoxSide READ orbBoxSide NOTIFY stagedChanged)
    Q_PROPERTY(qreal orbHitShare READ orbHitShare CONSTANT)
    // The panel is on screen.
    Q_PROPERTY(bool visible READ visible WRITE setVisible NOTIFY visibleChanged)
    // The orb's frame in the content's coordinates (top-left origin).
    Q_PROPERTY(QRectF orbFrame READ orbFrame WRITE setOrbFrame NOTIFY orbFrameChanged)
    // Control id to frame (a QRectF), in the same coordinates. The ids are
    // "field", "quiet", "replay" and "close".
    Q_PROPERTY(QVariantMap controlFrames READ controlFrames WRITE setControlFrames NOTIFY controlFramesChanged)
    // The tooltip on show, in the same coordinates; empty while none shows.
    // It is drawn but not clicked: it widens the window's shape, not where
    // the window takes the mouse.
    Q_PROPERTY(QRectF tipFrame READ tipFrame WRITE setTipFrame NOTIFY tipFrameChanged)

public:
    explicit PanelUI(QObject *parent = nullptr);

    [[nodiscard]] bool hovering() const { return m_hovering; }
    void setHovering(bool value);
    [[nodiscard]] bool fieldFocused() const { return m_fieldFocused; }
    void setFieldFocused(bool value);
    [[nodiscard]] const QString &draft() const { return m_draft; }
    void setDraft(const QString &value);
    [[nodiscard]] int focusRequest() const { return m_focusRequest; }
    void setFocusRequest(int value);
    [[nodiscard]] bool typeMode() const { return m_typeMode; }
    void setTypeMode(bool value);
    [[nodiscard]] bool staged() const { return m_staged; }
    void setStaged(bool value);
    [[nodiscard]] qreal orbBoxSide() const;
    [[nodiscard]] static qreal orbHitShare();
    [[nodiscard]] bool visible() const { return m_visible; }
    void setVisible(bool value);
    [[nodiscard]] QRectF orbFrame() const { return m_orbFrame; }
    void setOrbFrame(const QRectF &value);
    [[nodiscard]] QVariantMap controlFrames() const;
    // Entries whose value is not a rectangle are dropped.
    void setControlFrames(const QVariantMap &value);

    [[nodiscard]] QRectF tipFrame() const { return m_tipFrame; }
    void setTipFrame(const QRectF &value);

    // What the content calls as a control is laid out, moves or goes; the
    // whole map is written, so a repeated equal frame notifies nobody.
    Q_INVOKABLE void setControlFrame(const QString &id, const QRectF &frame);
    Q_INVOKABLE void removeControlFrame(const QString &id);
    // The control frames, in id order, for the mouse pass-through test.
    [[nodiscard]] QList<QRectF> controlFrameList() const;

signals:
    void hoveringChanged();
    void fieldFocusedChanged();
    void draftChanged();
    void focusRequestChanged();
    void typeModeChanged();
    void stagedChanged();
    void visibleChanged();
    void orbFrameChanged();
    void controlFramesChanged();
    void tipFrameChanged();

private:
    void assignControlFrames(QMap<QString, QRectF> frames);

    bool m_hovering = false;
    bool m_fieldFocused = false;
    QString m_draft;
    int m_focusRequest = 0;
    bool m_typeMode = false;
    bool m_staged = false;
    bool m_visible = false;
    QRectF m_orbFrame;
    QMap<QString, QRectF> m_controlFrames;
    QRectF m_tipFrame;
};

} // namespace kolu
