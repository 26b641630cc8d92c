#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace kolu {

class AppModel;
class ModelDownloads;

// The settings row of one speech engine, the Listener or the Speaker: a
// picker when two or more packs of its kind are installed, a download row
// when none is and the download catalog offers one, otherwise whether it is
// installed. Follows the installed packs, the selection and the downloads.
class SpeechPartModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // An AppModel.
    Q_PROPERTY(QObject *model READ model WRITE setModel NOTIFY inputsChanged)
    // A ModelDownloads.
    Q_PROPERTY(QObject *downloads READ downloads WRITE setDownloads NOTIFY inputsChanged)
    // "stt" for the Listener, "tts" for the Speaker.
    Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY inputsChanged)
    Q_PROPERTY(Form form READ form NOTIFY viewChanged)
    // The pack a Download row offers.
    Q_PROPERTY(QString downloadPackId READ downloadPackId NOTIFY viewChanged)
    // The picker's options: the installed packs' short names, in catalog order.
    Q_PROPERTY(QStringList optionNames READ optionNames NOTIFY viewChanged)
    // The option of the chosen pack, -1 when no option is chosen.
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY viewChanged)
    // False while the model switches an engine.
    Q_PROPERTY(bool canChoose READ canChoose NOTIFY viewChanged)
    // What KOLU does instead when this part could not be used; empty when it could.
    Q_PROPERTY(QString fallbackNote READ fallbackNote NOTIFY viewChanged)
    // Why the last choice made here could not be taken; empty until one fails.
    Q_PROPERTY(QString problem READ problem NOTIFY viewChanged)

public:
    enum class Form { Download, Picker, Installed, NotInstalled };
    Q_ENUM(Form)

    explicit SpeechPartModel(QObject *parent = nullptr);

    [[nodiscard]] QObject *model() const;
    void setModel(QObject *model);
    [[nodiscard]] QObject *downloads() const;
    void setDownloads(QObject *downloads);
    [[nodiscard]] QString kind() const { return m_kind; }
    void setKind(const QString &kind);

    [[nodiscard]] Form form() const { return m_view.form; }
    [[nodiscard]] QString downloadPackId() const { return m_view.downloadPackId; }
    [[nodiscard]] QStringList optionNames() const { return m_view.optionNames; }
    [[nodiscard]] int currentIndex() const { return m_view.currentIndex; }
    [[nodiscard]] bool canChoose() const { return m_view.canChoose; }
    [[nodiscard]] QString fallbackNote() const { return m_view.fallbackNote; }
    [[nodiscard]] QString problem() const { return m_view.problem; }

    // Asks the model to switch this part to the option's pack; the picker
    // then shows whatever the model ends up choosing.
    Q_INVOKABLE void choose(int index);

    // The outcome of the last choice made here; kept until the next.
    void setProblem(const QString &problem);

signals:
    void inputsChanged();
    void viewChanged();

private:
    struct View {
        Form form = Form::NotInstalled;
        QString downloadPackId;
        QStringList optionNames;
        QStringList optionIds;
        int currentIndex = -1;
        bool canChoose = false;
        QString fallbackNote;
        QString problem;

        bool operator==(const View &) const = default;
    };

    [[nodiscard]] AppModel *appModel() const;
    [[nodiscard]] ModelDownloads *manager() const;
    void rewire();
    void refresh();

    QPointer<QObject> m_model;
    QPointer<QObject> m_downloads;
    QString m_kind;
    QList<QMetaObject::Connection> m_connections;
    View m_view;
    QString m_problem; // the outcome of the last choice made here
};

} // namespace kolu
