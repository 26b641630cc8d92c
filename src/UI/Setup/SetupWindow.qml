import QtQuick
import QtQuick.Window
import app.kolu.ui

// The setup window: the step rail on the left and the page of the current
// step on the right. The page is derived from live state, so the window moves
// on, and back, by itself; a new page fades in from the trailing edge while
// the old one fades out.
Window {
    id: window

    // An Account.
    required property QtObject account
    // An AppModel.
    required property QtObject model
    // A ModelDownloads.
    required property QtObject downloads
    // The app shell.
    required property QtObject shell
    // A step to show whatever the state (its pages then act as previews); -1 follows the state.
    property int shownStep: -1

    // The page now shown (not one that is fading out).
    readonly property Item currentPage: host.current ? host.current.page : null

    title: "Set up KOLU"
    // The setup page is dark whatever the desktop's appearance.
    Theme.preferDark: true
    width: 780
    height: 580
    minimumWidth: 780
    maximumWidth: 780
    minimumHeight: 580
    maximumHeight: 580
    color: Theme.canvasBottom

    SetupViewModel {
        id: vm
        account: window.account
        model: window.model
        downloads: window.downloads
        shell: window.shell
        shownStep: window.shownStep
        onCloseRequested: window.close()
        // Bindings settle before the first page is made: that one comes without motion.
        onStepChanged: if (host.ready) host.show(vm.step, true)
    }

    // A focused control that goes away (a page that changed, a button that
    // hid) leaves the focus nowhere; Return must still reach the frame.
    onActiveFocusItemChanged: {
        if (!activeFocusItem || activeFocusItem === contentItem)
            keyFrame.forceActiveFocus();
    }

    // What Return does: the current page's main action, when it has one.
    function defaultAction() {
        const page = window.currentPage;
        if (page && page.defaultAction)
            page.defaultAction();
    }

    component Ease: NumberAnimation { duration: 300; easing.type: Easing.OutCubic }

    // One page in the step area. A new slot is a new page: nothing of the
    // old page's state carries over.
    component PageSlot: Item {
        id: slot
        property Component pageComponent
        readonly property Item page: loader.item

        width: host.width
        height: host.height

        function enter() { entering.start(); }
        function leave() { leaving.start(); }

        Loader {
            id: loader
            anchors.fill: parent
            sourceComponent: slot.pageComponent
        }
        ParallelAnimation {
            id: entering
            Ease { target: slot; property: "opacity"; from: 0; to: 1 }
            Ease { target: slot; property: "x"; from: 40; to: 0 }
        }
        SequentialAnimation {
            id: leaving
            Ease { target: slot; property: "opacity"; to: 0 }
            ScriptAction { script: slot.destroy() }
        }
    }

    // Return presses the page's main button wherever the focus is, unless
    // the focused control takes Return itself.
    Item {
        id: keyFrame
        anchors.fill: parent
        focus: true
        Keys.onReturnPressed: window.defaultAction()
        Keys.onEnterPressed: window.defaultAction()

        ThemeBackground {
            anchors.fill: parent
        }

        SetupRail {
            id: rail
            height: parent.height
            current: vm.step
            titles: vm.stepTitles
            doneSteps: vm.doneSteps
            labelFor: (step, current, done) => vm.railLabel(step, current)
        }

        Item {
            id: host
            x: rail.width + 44
            y: 36
            objectName: "stepArea"
            width: window.width - rail.width - 88
            height: window.height - 72

            property Item current: null
            property bool ready: false

            function componentFor(step) {
                return [signInPage, voicePage, keyboardPage, tryItPage][step];
            }

            function show(step, animated) {
                const old = current;
                current = slotComponent.createObject(host, {pageComponent: componentFor(step)});
                if (old)
                    old.leave();
                if (animated)
                    current.enter();
            }

            Component.onCompleted: {
                show(vm.step, false);
                ready = true;
            }
        }
    }

    Component {
        id: slotComponent
        PageSlot {}
    }

    Component {
        id: signInPage
        SignInStep {
            account: window.account
        }
    }
    Component {
        id: voicePage
        VoiceStep {
            model: window.model
            downloads: window.downloads
            preview: vm.preview
            onSkipRequested: vm.skip(1)
        }
    }
    Component {
        id: keyboardPage
        KeyboardStep {
            model: window.model
            shell: window.shell
            preview: vm.preview
            onSkipRequested: vm.skip(2)
        }
    }
    Component {
        id: tryItPage
        TryItStep {
            onTryItNow: vm.tryItNow()
            onDone: vm.finish()
        }
    }
}
