import QtQuick
import app.kolu.ui

// One answer drawn from its light markdown: paragraphs, two heading sizes,
// bullet and numbered items and code. Every text can be selected. The
// styled text is our own markup around escaped answer text; a link opens
// only when it is an http(s) address.
Column {
    id: root

    // The whole answer, or as much as has streamed.
    property string source
    // The host's foreground; the item markers keep their own soft ink.
    property color color: Theme.ink

    readonly property int blockCount: blocks.count

    spacing: 10

    MarkdownBlockModel {
        id: blocks
        source: root.source
    }

    // A run of styled text; `html` is produced from escaped answer text.
    component StyledRun: TextEdit {
        property string html
        property int extraLineSpacing: 5

        readOnly: true
        selectByMouse: true
        persistentSelection: false
        activeFocusOnPress: false
        wrapMode: TextEdit.Wrap
        textFormat: TextEdit.RichText
        color: root.color
        selectionColor: Qt.rgba(Theme.amber.r, Theme.amber.g, Theme.amber.b, 0.45)
        selectedTextColor: Theme.ink
        text: "<div style=\"line-height:" + extraLineSpacing
              + "px; -qt-line-height-type:line-distance\">" + html + "</div>"
        onLinkActivated: (link) => blocks.openLink(link)

        HoverHandler {
            cursorShape: parent.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.IBeamCursor
        }
    }

    Repeater {
        model: blocks

        delegate: Loader {
            id: block

            required property int index
            required property string kind
            required property int level
            required property string number
            required property string text
            required property string html

            objectName: "markdownBlock"
            width: root.width
            sourceComponent: kind === "code" ? codeBlock
                           : kind === "heading" ? headingBlock
                           : kind === "bullet" || kind === "numbered" ? itemBlock
                           : paragraphBlock

            Component {
                id: paragraphBlock
                StyledRun {
                    objectName: "markdownParagraph"
                    width: block.width
                    html: block.html
                    font: Theme.answerFont
                }
            }

            Component {
                id: headingBlock
                Item {
                    width: block.width
                    implicitHeight: heading.implicitHeight + 4
                    StyledRun {
                        id: heading
                        objectName: "markdownHeading"
                        y: 4
                        width: parent.width
                        html: block.html
                        extraLineSpacing: 0
                        font.family: Theme.answerFont.family
                        font.pixelSize: block.level === 1 ? 21 : 18
                        font.weight: Font.DemiBold
                    }
                }
            }

            Component {
                id: itemBlock
                Row {
                    width: block.width
                    spacing: block.kind === "bullet" ? 10 : 8
                    Text {
                        id: marker
                        objectName: "markdownMarker"
                        text: block.kind === "bullet" ? "\u2022" : block.number + "."
                        textFormat: Text.PlainText
                        font: Theme.answerFont
                        color: Theme.inkSoft
                    }
                    StyledRun {
                        objectName: "markdownItem"
                        width: parent.width - marker.width - parent.spacing
                        html: block.html
                        font: Theme.answerFont
                    }
                }
            }

            Component {
                id: codeBlock
                Rectangle {
                    width: block.width
                    implicitHeight: code.implicitHeight
                    radius: 8
                    color: Qt.rgba(Theme.hairline.r, Theme.hairline.g, Theme.hairline.b, 0.35)
                    TextEdit {
                        id: code
                        objectName: "markdownCode"
                        width: parent.width
                        padding: 12
                        readOnly: true
                        selectByMouse: true
                        activeFocusOnPress: false
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.WrapAnywhere
                        text: block.text
                        font.family: "monospace"
                        font.pixelSize: 13
                        color: root.color
                        selectionColor: Qt.rgba(Theme.amber.r, Theme.amber.g, Theme.amber.b, 0.45)
                        selectedTextColor: Theme.ink
                    }
                }
            }
        }
    }
}
