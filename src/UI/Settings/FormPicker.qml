import QtQuick
import QtQuick.Controls.Basic

// A pop-up menu of a few names, in the desktop's colours. It shows
// `shownIndex` (-1: no choice) and never keeps a choice of its own: a pick
// is only reported, and the picker shows whatever the owner then says.
ComboBox {
    id: control

    property int shownIndex: -1
    signal picked(int index)

    FormPalette { id: colors }

    currentIndex: shownIndex
    font.pixelSize: 13
    implicitWidth: Math.max(160, implicitContentWidth + leftPadding + rightPadding)
    leftPadding: 10
    rightPadding: 28

    onActivated: (index) => {
        control.picked(index);
        control.currentIndex = Qt.binding(() => control.shownIndex);
    }

    contentItem: Text {
        text: control.displayText
        font: control.font
        color: colors.controlText
        opacity: control.enabled ? 1 : 0.4
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        textFormat: Text.PlainText
    }

    indicator: Canvas {
        x: control.width - width - 10
        y: (control.height - height) / 2
        width: 10
        height: 12
        opacity: control.enabled ? 0.7 : 0.3
        onPaint: {
            const ctx = getContext("2d");
            ctx.reset();
            ctx.strokeStyle = colors.controlText;
            ctx.lineWidth = 1.5;
            ctx.lineCap = "round";
            ctx.lineJoin = "round";
            ctx.beginPath();
            ctx.moveTo(2, 4.5);
            ctx.lineTo(5, 1.5);
            ctx.lineTo(8, 4.5);
            ctx.moveTo(2, 7.5);
            ctx.lineTo(5, 10.5);
            ctx.lineTo(8, 7.5);
            ctx.stroke();
        }
    }

    background: Rectangle {
        implicitHeight: 26
        radius: 6
        color: colors.control
        border.color: colors.border
        border.width: 1
        opacity: control.enabled ? 1 : 0.6
    }

    delegate: ItemDelegate {
        required property int index
        required property string modelData
        width: control.width
        highlighted: control.highlightedIndex === index
        contentItem: Text {
            text: modelData
            textFormat: Text.PlainText
            font: control.font
            color: colors.text
            elide: Text.ElideRight
        }
    }
}
