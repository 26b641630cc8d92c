import QtQuick
import QtQuick.Layouts
import app.kolu.ui

// A rounded card with a teal symbol at its top left; what it holds is laid
// out in a column beside the symbol. It always spans the page's width.
Rectangle {
    id: card

    property string symbol
    default property alias content: column.data

    Layout.fillWidth: true
    implicitHeight: Math.max(column.implicitHeight, 18) + 36
    radius: 14
    color: Qt.rgba(Theme.surface.r, Theme.surface.g, Theme.surface.b, 0.7)
    border.color: Theme.hairline
    border.width: 1

    SymbolIcon {
        x: 18 + 3
        y: 18
        width: 18
        height: 18
        name: card.symbol
        color: Theme.teal
    }

    ColumnLayout {
        id: column
        x: 18 + 24 + 14
        y: 18
        width: card.width - x - 18
        spacing: 8
    }
}
