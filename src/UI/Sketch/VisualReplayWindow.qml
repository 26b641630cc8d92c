import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import app.kolu.ui

// The replay of a stored drawn answer: its question above the sketch board,
// on the application's canvas.
Window {
    id: window

    required property QtObject explainer
    required property string question

    title: "KOLU Visual"
    minimumWidth: 720
    minimumHeight: 500
    width: 900
    height: 640
    color: Theme.canvasBottom

    ThemeBackground {
        anchors.fill: parent
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 18
        spacing: 12

        Text {
            objectName: "replayQuestion"
            Layout.fillWidth: true
            text: window.question
            textFormat: Text.PlainText
            font: Theme.questionFont
            color: Theme.inkSoft
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }

        SketchBoardView {
            objectName: "sketchBoard"
            Layout.fillWidth: true
            Layout.fillHeight: true
            explainer: window.explainer
        }
    }
}
