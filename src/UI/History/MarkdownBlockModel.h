#pragma once

#include "UI/History/RowSyncModel.h"
#include "UI/History/MarkdownText.h"

#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kolu {

// The blocks of one answer for the markdown view, re-read from `source` on
// every change. Rows are keyed by position: while an answer streams, the
// rows it already had are updated in place and new ones are added at the
// end, so a growing answer does not rebuild what is on screen.
class MarkdownBlockModel : public RowSyncModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        KindRole = Qt::UserRole + 1, // "paragraph", "heading", "bullet", "numbered" or "code"
        LevelRole,                   // headings: 1 or 2
        NumberRole,                  // numbered items: the number as written
        TextRole,                    // the block's plain text (code verbatim)
        HtmlRole,                    // the styled text of our own markup; empty for code
    };

    explicit MarkdownBlockModel(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] QString source() const { return m_source; }
    void setSource(const QString &source);
    [[nodiscard]] int count() const { return int(m_blocks.size()); }

    // Opens a link of an answer in the browser; only http(s) addresses are
    // handed over. True when it was.
    Q_INVOKABLE static bool openLink(const QString &link);

    [[nodiscard]] static QString kindName(MarkdownBlock::Kind kind);

signals:
    void sourceChanged();
    void countChanged();

private:
    struct Row {
        MarkdownBlock block;
        QString html;
        bool operator==(const Row &) const = default;
    };

    QString m_source;
    QList<Row> m_blocks;
};

} // namespace kolu
