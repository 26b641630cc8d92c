import QtQuick
import app.kolu.ui

// The window background: the canvas gradient from top to bottom edge.
Rectangle {
    gradient: Gradient {
        GradientStop { position: 0; color: Theme.canvasTop }
        GradientStop { position: 1; color: Theme.canvasBottom }
    }
}
