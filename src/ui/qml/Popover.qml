// The popover: layout only. Every text, visibility and enabled flag comes from `vm.view`
// (PopoverModel::view()); every control calls back into `vm`. `icons` holds the image URLs
// (empty when an image is missing).
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Rectangle {
    id: root
    readonly property var v: vm.view
    readonly property var ota: v.ota
    readonly property bool dark: palette.window.hslLightness < 0.5
    readonly property color secondary: Qt.rgba(palette.windowText.r, palette.windowText.g, palette.windowText.b, 0.62)
    readonly property color green: dark ? "#3ddc84" : "#1e9e4a"
    readonly property color red: dark ? "#ff6b5e" : "#d0342c"
    readonly property color orange: dark ? "#ffab40" : "#e08600"
    readonly property color accent: palette.highlight
    readonly property color cardColor: dark ? Qt.lighter(palette.window, 1.35) : Qt.darker(palette.window, 1.06)
    readonly property int caption: 11
    readonly property int caption2: 10

    function colorNamed(name) {
        switch (name) {
        case "green": return green
        case "red": return red
        case "orange": return orange
        case "accent": return accent
        }
        return secondary
    }

    width: 348
    implicitHeight: column.implicitHeight + 28
    height: implicitHeight
    color: palette.window

    component Caption: Label {
        font.pixelSize: root.caption
        color: palette.windowText
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    component Caption2: Label {
        font.pixelSize: root.caption2
        color: root.secondary
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    // Sized by its implicit size: a layout that once gave it no room (its panel still hidden)
    // would otherwise keep it at zero.
    component Dot: Rectangle {
        implicitWidth: 7; implicitHeight: 7; radius: 3.5
        Layout.minimumWidth: 7; Layout.maximumWidth: 7
        Layout.preferredHeight: 7
    }
    component Card: Rectangle {
        default property alias content: inner.data
        property int spacing: 9
        Layout.fillWidth: true
        implicitHeight: inner.implicitHeight + 20
        radius: 8
        color: root.cardColor
        ColumnLayout {
            id: inner
            anchors.fill: parent
            anchors.margins: 10
            spacing: parent.spacing
        }
    }
    // Button texts are shown with "&&" for a literal "&" (a single one marks a shortcut).
    component SmallButton: Button {
        font.pixelSize: root.caption
        padding: 4
        leftPadding: 10
        rightPadding: 10
    }
    // A small progress spinner: three quarters of a ring, turning. Drawn here so that it shows
    // at once (the style's indicator fades in).
    component Spinner: Item {
        id: spinner
        property real size: 14
        property color tint: root.secondary
        width: size; height: size
        implicitWidth: size; implicitHeight: size
        Layout.preferredWidth: size; Layout.preferredHeight: size
        Canvas {
            anchors.fill: parent
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                ctx.strokeStyle = spinner.tint
                ctx.lineWidth = Math.max(1.5, spinner.size / 8)
                ctx.lineCap = "round"
                ctx.beginPath()
                ctx.arc(width / 2, height / 2, width / 2 - ctx.lineWidth, 0, Math.PI * 1.5, false)
                ctx.stroke()
            }
            RotationAnimator on rotation {
                from: 0; to: 360; duration: 900
                loops: Animation.Infinite
                running: spinner.visible
            }
        }
    }
    // The cable-connector symbol: a plug with two prongs and its cable.
    component PlugGlyph: Canvas {
        id: plug
        property color tint: root.green
        property real size: 12
        width: size; height: size
        Layout.preferredWidth: size; Layout.preferredHeight: size
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.fillStyle = tint
            ctx.strokeStyle = tint
            const u = size / 12
            ctx.fillRect(3 * u, 0, 1.6 * u, 3 * u)
            ctx.fillRect(7.4 * u, 0, 1.6 * u, 3 * u)
            ctx.fillRect(1.5 * u, 3 * u, 9 * u, 4.5 * u)
            ctx.lineWidth = 1.6 * u
            ctx.beginPath()
            ctx.moveTo(6 * u, 7.5 * u)
            ctx.lineTo(6 * u, 12 * u)
            ctx.stroke()
        }
    }
    // The Wi-Fi symbol: a dot and two arcs, drawn in the given colour.
    component WiFiGlyph: Canvas {
        id: glyph
        property color tint: palette.buttonText
        property real size: 12
        width: size; height: size
        Layout.preferredWidth: size; Layout.preferredHeight: size
        onTintChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.strokeStyle = tint
            ctx.fillStyle = tint
            ctx.lineWidth = Math.max(1.2, size / 9)
            ctx.lineCap = "round"
            const cx = size / 2, cy = size * 0.85
            for (const r of [size * 0.38, size * 0.7]) {
                ctx.beginPath()
                ctx.arc(cx, cy, r, -Math.PI * 0.78, -Math.PI * 0.22, false)
                ctx.stroke()
            }
            ctx.beginPath()
            ctx.arc(cx, cy, size / 10, 0, 2 * Math.PI)
            ctx.fill()
        }
    }
    // A small button showing the Wi-Fi symbol before its label (`label` is the plain text), or
    // a small spinner in its place while `busy`.
    component WiFiButton: SmallButton {
        id: wifiButton
        property string label
        property bool busy: false
        text: label.replace("&", "&&")
        Accessible.name: label
        contentItem: Item {
            implicitWidth: glyphRow.implicitWidth
            implicitHeight: glyphRow.implicitHeight
            RowLayout {
                id: glyphRow
                anchors.centerIn: parent
                visible: !wifiButton.busy
                spacing: 4
                WiFiGlyph { tint: wifiButton.enabled ? palette.buttonText : root.secondary; size: 11 }
                Label {
                    text: wifiButton.label
                    font: wifiButton.font
                    color: wifiButton.enabled ? palette.buttonText : root.secondary
                }
            }
            Spinner {
                anchors.centerIn: parent
                visible: wifiButton.busy
                size: 13
            }
        }
    }
    component Knob: Item {
        id: knob
        property color tint: root.secondary
        property real size: 38
        property real angle: -40
        width: size; height: size
        Layout.preferredWidth: size; Layout.preferredHeight: size
        Rectangle {
            anchors.fill: parent; radius: width / 2
            color: "transparent"; border.color: knob.tint; border.width: Math.max(2, knob.size / 12)
        }
        Rectangle {
            width: Math.max(2, knob.size / 12); height: knob.size * 0.3; radius: width / 2
            color: knob.tint
            x: knob.size / 2 - width / 2; y: knob.size * 0.16
            transform: Rotation { origin.x: knob.size / 24; origin.y: knob.size * 0.34; angle: knob.angle }
        }
    }
    component PuckThumbnail: Image {
        property real size: 46
        visible: icons.puck !== ""
        source: icons.puck
        sourceSize.width: size * 2; sourceSize.height: size * 2
        Layout.preferredWidth: visible ? size : 0
        Layout.preferredHeight: size
        fillMode: Image.PreserveAspectFit
        smooth: true; mipmap: true
        Accessible.name: "Zerin TX puck"
    }

    ColumnLayout {
        id: column
        x: 14; y: 14
        width: root.width - 28
        spacing: 12

        // Header
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Image {
                id: logo
                visible: icons.logo !== ""
                source: icons.logo
                sourceSize.width: 76; sourceSize.height: 76
                Layout.preferredWidth: 38; Layout.preferredHeight: 38
                smooth: true; mipmap: true
                Accessible.name: "Zerin TX"
            }
            Knob {
                objectName: "headerSymbol"
                visible: !logo.visible
                size: 30
                tint: root.colorNamed(v.header.symbolColor)
                angle: v.header.symbol === "dial.low" ? -120 : (v.header.symbol === "dial.high.fill" ? 60 : 0)
            }
            ColumnLayout {
                spacing: 1
                Row {
                    spacing: 4
                    Accessible.name: "Zerin TX"
                    Label { text: "ZERIN"; font.pixelSize: 14; font.bold: true; color: root.dark ? "white" : palette.windowText }
                    // "TX" glows in its own colour: copies around it, faint near, fainter far
                    // (a blur effect is not there in every Qt this builds with).
                    Item {
                        id: txMark
                        readonly property color glow: Qt.rgba(0.17254901960784313, 0.9019607843137255, 0.4196078431372549, 1)
                        implicitWidth: txLabel.implicitWidth
                        implicitHeight: txLabel.implicitHeight
                        Repeater {
                            model: 16
                            Label {
                                readonly property real radius: index < 8 ? 1.2 : 3
                                readonly property real angle: (index % 8) * Math.PI / 4
                                x: radius * Math.cos(angle); y: radius * Math.sin(angle)
                                text: "TX"; font: txLabel.font; color: txMark.glow
                                opacity: index < 8 ? 0.2 : 0.07
                            }
                        }
                        Label { id: txLabel; text: "TX"; font.pixelSize: 14; font.bold: true; color: txMark.glow }
                    }
                }
                Label { text: "Dialgrove Companion"; font.pixelSize: root.caption2; font.weight: Font.Medium; color: root.secondary }
                Label { objectName: "subtitle"; text: v.header.subtitle; font.pixelSize: root.caption; color: root.secondary }
            }
            Item { Layout.fillWidth: true }
            ToolButton {
                objectName: "refreshButton"
                text: "\u21bb"
                font.pixelSize: 14
                enabled: v.header.refreshEnabled
                ToolTip.visible: hovered
                ToolTip.text: "Refresh Bluetooth & MIDI status"
                onClicked: vm.refresh()
            }
        }

        // Duplicate-port banner
        Rectangle {
            objectName: "conflictBanner"
            visible: v.conflict !== null
            Layout.fillWidth: true
            implicitHeight: conflictColumn.implicitHeight + 18
            radius: 8
            color: Qt.rgba(1, 0.6, 0, 0.12)
            RowLayout {
                anchors.fill: parent; anchors.margins: 9
                Label { text: "\u26a0"; color: root.orange; font.pixelSize: 14 }
                ColumnLayout {
                    id: conflictColumn
                    Caption { text: v.conflict || ""; font.weight: Font.DemiBold }
                    Caption2 { text: v.words.duplicatePortAdvice }
                }
            }
        }

        // Adoption card
        Rectangle {
            objectName: "adoptionCard"
            visible: v.card === "adoption"
            Layout.fillWidth: true
            implicitHeight: adoptColumn.implicitHeight + 22
            radius: 10
            color: Qt.rgba(root.accent.r, root.accent.g, root.accent.b, 0.08)
            border.color: Qt.rgba(root.accent.r, root.accent.g, root.accent.b, 0.3)
            ColumnLayout {
                id: adoptColumn
                anchors.fill: parent; anchors.margins: 11
                spacing: 10
                RowLayout {
                    spacing: 10
                    PuckThumbnail {}
                    ColumnLayout {
                        spacing: 2
                        Label { text: "\u2726 New Zerin TX Puck Found"; font.pixelSize: 13; font.weight: Font.DemiBold; color: root.accent }
                        Caption2 { text: v.adoption.metadata; font.family: "monospace" }
                    }
                    Item { Layout.fillWidth: true }
                }
                RowLayout {
                    Label { visible: v.adoption.usbDetected; text: "\u2714"; color: root.green }
                    Caption { objectName: "adoptUSBText"; text: v.adoption.usbText; color: v.adoption.usbDetected ? palette.windowText : root.secondary }
                }
                ComboBox {
                    objectName: "adoptModelPicker"
                    Layout.fillWidth: true
                    font.pixelSize: root.caption
                    model: v.adoption.models
                    currentIndex: v.adoption.selected
                    onActivated: (index) => vm.selectAdoptModel(index)
                    Accessible.name: "Scarlett Model"
                }
                Button {
                    objectName: "adoptButton"
                    highlighted: true
                    Layout.fillWidth: true
                    text: v.adoption.busy ? "" : "Adopt Zerin TX"
                    enabled: v.adoption.adoptEnabled
                    onClicked: vm.adopt()
                    Spinner { anchors.centerIn: parent; visible: v.adoption.busy; size: 14; tint: palette.highlightedText }
                }
            }
        }

        // Connected card
        Card {
            objectName: "connectedCard"
            visible: v.card === "connected"
            RowLayout {
                spacing: 10
                PuckThumbnail {}
                ColumnLayout {
                    spacing: 2
                    Label { text: v.connected.name; font.pixelSize: 13; font.weight: Font.DemiBold }
                    Caption { text: v.connected.metadata; font.family: "monospace"; font.weight: Font.Medium; color: root.secondary }
                }
                Item { Layout.fillWidth: true }
            }
            RowLayout {
                Caption { text: "Puck Model"; Layout.fillWidth: false }
                Caption { text: v.connected.puckModel; font.family: "monospace"; font.weight: Font.DemiBold }
            }
            RowLayout {
                Caption { text: "Adopted Host"; Layout.fillWidth: false }
                Caption { objectName: "adoptedHost"; text: v.connected.adoptedHost; color: root.secondary }
            }
            Caption {
                objectName: "puckWiFi"
                visible: v.connected.showWiFi
                text: "Puck Wi-Fi  " + v.connected.wifiText
                color: v.connected.wifiConnected ? root.green : root.secondary
                elide: Text.ElideMiddle; wrapMode: Text.NoWrap
            }
            RowLayout {
                visible: v.connected.showWiFi && v.connected.update.visible
                spacing: 6
                Label { text: "\u2b07"; color: root.accent }
                Caption { text: v.connected.update.text || ""; font.weight: Font.Medium }
                SmallButton { text: "Install"; highlighted: true; enabled: v.connected.update.installEnabled || false; onClicked: vm.installUpdate() }
            }
            RowLayout {
                spacing: 6
                Caption { text: "USB Interface"; Layout.fillWidth: false }
                Caption {
                    text: v.connected.usbText
                    color: v.connected.usbConnected ? root.green : root.secondary
                    font.weight: v.connected.usbConnected ? Font.Medium : Font.Normal
                }
                ComboBox {
                    objectName: "overrideModelPicker"
                    font.pixelSize: root.caption
                    implicitWidth: 86
                    model: v.connected.models
                    currentIndex: v.connected.selected
                    enabled: v.connected.modelPickerEnabled
                    onActivated: (index) => vm.selectOverrideModel(index)
                    Accessible.name: "Scarlett Model"
                }
            }
            RowLayout {
                spacing: 8
                WiFiButton { objectName: "otaToggle"; label: v.connected.otaButton; onClicked: vm.toggleOTAPanel() }
                SmallButton { objectName: "unadoptButton"; text: "Unadopt"; enabled: v.connected.unadoptEnabled; palette.buttonText: root.red; onClicked: vm.unadopt() }
            }
        }

        // Connected, device information not read yet
        Card {
            objectName: "connectedPendingCard"
            visible: v.card === "connectedPending"
            RowLayout {
                spacing: 10
                PuckThumbnail {}
                ColumnLayout {
                    spacing: 2
                    Label { text: v.connected.name; font.pixelSize: 13; font.weight: Font.DemiBold }
                    Caption { visible: v.connected.hardwareModel !== null; text: v.connected.hardwareModel || ""; font.family: "monospace"; font.weight: Font.Medium; color: root.secondary }
                    RowLayout {
                        spacing: 6
                        Spinner { visible: v.connected.pendingSpinner; size: 12 }
                        Caption { objectName: "pendingText"; text: v.connected.pendingText; color: root.secondary }
                    }
                }
            }
        }

        // Disconnected card
        Card {
            objectName: "disconnectedCard"
            visible: v.card === "disconnected"
            spacing: 6
            RowLayout {
                spacing: 6
                Spinner { objectName: "disconnectedSpinner"; visible: v.disconnected.spinner; size: 13 }
                Label { visible: !v.disconnected.spinner; text: "\u2298"; color: root.secondary }
                Caption { objectName: "disconnectedText"; text: v.disconnected.text; color: root.secondary }
            }
            RowLayout {
                visible: v.disconnected.scarlett !== null
                spacing: 6
                PlugGlyph {}
                Caption { text: v.disconnected.scarlett || "" }
            }
            SmallButton { objectName: "openUploader"; visible: v.disconnected.showOpenUploader; text: "Open OTA Uploader"; onClicked: vm.openOTAPanel() }
        }

        // Wi-Fi and updates panel
        Card {
            objectName: "otaPanel"
            visible: v.showOTAPanel
            RowLayout {
                spacing: 5
                WiFiGlyph { tint: palette.windowText; size: 12 }
                Label { objectName: "otaTitle"; text: "Puck Wi-Fi & Wireless Updates"; font.pixelSize: root.caption; font.weight: Font.DemiBold }
                Item { Layout.fillWidth: true }
                ToolButton { text: "Close"; font.pixelSize: root.caption; onClicked: vm.closeOTAPanel() }
            }
            ColumnLayout {
                visible: ota.controlService
                Layout.fillWidth: true
                spacing: 9
                RowLayout {
                    spacing: 6
                    Dot { color: ota.wifiConnected ? root.green : root.secondary }
                    Caption { objectName: "otaWiFiText"; text: ota.wifiText; wrapMode: Text.NoWrap; elide: Text.ElideRight }
                    Caption2 { visible: ota.rssi !== null; text: ota.rssi || ""; Layout.fillWidth: false }
                }
                ColumnLayout {
                    spacing: 6
                    RowLayout {
                        TextField {
                            id: ssidField
                            objectName: "ssidField"
                            Layout.fillWidth: true
                            font.pixelSize: root.caption
                            placeholderText: "Wi-Fi Network (SSID)"
                            text: ota.ssid
                            focus: ota.focus === "ssid"
                            onTextEdited: vm.setSSID(text)
                            onPressed: vm.focusSSID()
                            onAccepted: { vm.ssidReturnPressed(); passwordField.forceActiveFocus() }
                        }
                        WiFiButton {
                            objectName: "useMacWiFi"
                            label: v.words.useComputerWiFi
                            busy: ota.detecting
                            enabled: ota.detectEnabled
                            ToolTip.visible: hovered
                            ToolTip.text: v.words.useComputerWiFiHelp
                            onClicked: vm.useMacWiFi()
                        }
                    }
                    RowLayout {
                        visible: ota.hint !== null
                        Caption2 { objectName: "wifiHint"; text: ota.hint || "" }
                        ToolButton { visible: ota.suggestion !== null; text: ota.suggestion || ""; font.pixelSize: root.caption2; onClicked: vm.useSuggestion() }
                    }
                }
                TextField {
                    id: passwordField
                    objectName: "passwordField"
                    Layout.fillWidth: true
                    font.pixelSize: root.caption
                    placeholderText: "Wi-Fi Password"
                    echoMode: TextInput.Password
                    text: ota.password
                    focus: ota.focus === "password"
                    onTextEdited: vm.setPassword(text)
                    onPressed: vm.focusPassword()
                    onAccepted: vm.saveAndConnectWiFi()
                }
                RowLayout {
                    spacing: 8
                    SmallButton { objectName: "saveButton"; text: "Save && Connect"; highlighted: true; enabled: ota.saveEnabled; onClicked: vm.saveAndConnectWiFi() }
                    SmallButton { objectName: "forgetButton"; text: "Forget Wi-Fi"; enabled: ota.forgetEnabled; palette.buttonText: root.red; onClicked: vm.forgetWiFi() }
                }
                RowLayout {
                    visible: ota.actionVisible
                    Spinner { objectName: "wifiActionSpinner"; visible: ota.actionInFlight; size: 10 }
                    Caption2 { objectName: "wifiAction"; text: ota.actionMessage || ""; color: ota.actionIsError ? root.red : root.secondary }
                }
                Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(root.secondary.r, root.secondary.g, root.secondary.b, 0.3) }
                RowLayout {
                    Caption { text: "Hardware Model"; Layout.fillWidth: false }
                    Item { Layout.fillWidth: true }
                    Caption2 { text: ota.hardwareModel; font.family: "monospace"; Layout.fillWidth: false }
                }
                RowLayout {
                    Caption { text: "Firmware"; font.weight: Font.Medium; Layout.fillWidth: false }
                    Item { Layout.fillWidth: true }
                    Caption2 { objectName: "firmwareLine"; text: ota.firmware; font.family: "monospace"; Layout.fillWidth: false }
                }
                RowLayout {
                    objectName: "modePicker"
                    Accessible.name: "Update Mode"
                    Layout.fillWidth: true
                    spacing: 0
                    enabled: ota.modeEnabled
                    Repeater {
                        model: ota.modes
                        SmallButton {
                            objectName: "mode" + index
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            text: modelData
                            checkable: true
                            checked: index === ota.mode
                            highlighted: checked
                            onClicked: vm.selectOTAMode(index)
                        }
                    }
                }
                RowLayout {
                    SmallButton { objectName: "checkUpdates"; text: "Check for Updates"; enabled: ota.checkEnabled; onClicked: vm.checkForUpdates() }
                    SmallButton { visible: ota.installVisible; text: "Install Update"; highlighted: true; enabled: ota.installEnabled; onClicked: vm.installUpdate() }
                }
                ColumnLayout {
                    visible: ota.progressVisible
                    spacing: 3
                    ProgressBar { Layout.fillWidth: true; value: ota.progress }
                    Caption2 { text: ota.progressText }
                }
                Caption2 { visible: ota.error !== null; text: ota.error || ""; color: root.red }
                AbstractButton {
                    objectName: "legacyToggle"
                    text: "Manual Local .bin Upload (Fallback)"
                    checkable: true
                    checked: ota.legacyShown
                    onToggled: vm.setShowLegacyHTTPOTA(checked)
                    Accessible.name: text
                    contentItem: Row {
                        spacing: 4
                        Label { text: ota.legacyShown ? "\u25be" : "\u25b8"; font.pixelSize: root.caption2; color: root.secondary }
                        Label { text: "Manual Local .bin Upload (Fallback)"; font.pixelSize: root.caption2; color: root.secondary }
                    }
                }
            }
            ColumnLayout {
                objectName: "legacySection"
                visible: !ota.controlService || ota.legacyShown
                Layout.fillWidth: true
                Layout.topMargin: ota.controlService ? 4 : 0
                spacing: 7
                Caption2 { text: "For older firmware without BLE Wi-Fi OTA, trigger SoftAP mode and upload a local .bin file." }
                SmallButton { objectName: "triggerOTAMode"; text: "Trigger Puck OTA Mode via BLE"; enabled: ota.triggerEnabled; onClicked: vm.triggerOTAMode() }
                RowLayout {
                    spacing: 6
                    TextField {
                        Layout.fillWidth: true
                        font.pixelSize: root.caption
                        placeholderText: "OTA Host IP"
                        text: ota.host
                        onTextEdited: vm.setOTAHost(text)
                    }
                    SmallButton { text: "Check /info"; enabled: ota.checkInfoEnabled; onClicked: vm.checkInfo() }
                }
                SmallButton { objectName: "uploadButton"; text: "\u2191 Select firmware .bin && Upload"; enabled: ota.uploadEnabled; onClicked: vm.chooseAndUploadFirmware() }
                ProgressBar { visible: ota.uploading; Layout.fillWidth: true; value: ota.uploadProgress }
                Caption2 { visible: ota.uploaderStatus !== null; text: ota.uploaderStatus || "" }
                Caption2 { visible: ota.uploaderError !== null; text: ota.uploaderError || ""; color: root.red }
            }
        }

        // MIDI strip
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 4; Layout.rightMargin: 4
            spacing: 3
            RowLayout {
                spacing: 6
                Dot { objectName: "midiDot"; color: v.midi.active ? root.green : root.red }
                Caption { text: "Virtual MIDI Port: Zerin TX" }
                Caption2 { text: v.midi.countText; font.family: "monospace"; Layout.fillWidth: false }
            }
            Caption2 { text: v.midi.summary; font.family: "monospace"; elide: Text.ElideRight; wrapMode: Text.NoWrap }
        }

        // Focusrite Live Sync row
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 4; Layout.rightMargin: 4
            spacing: 3
            RowLayout {
                spacing: 6
                Dot { objectName: "fc2Dot"; color: root.colorNamed(v.fc2.color) }
                Caption { text: "Focusrite Live Sync"; font.weight: Font.Medium; Layout.fillWidth: false }
                Caption2 { objectName: "fc2Text"; text: v.fc2.text; elide: Text.ElideRight; wrapMode: Text.NoWrap }
            }
            SmallButton {
                objectName: "pairButton"
                visible: v.fc2.showPair
                enabled: v.fc2.pairEnabled
                text: "Pair with Focusrite Control 2"
                onClicked: vm.pair()
            }
            Caption2 { objectName: "fc2Detail"; visible: v.fc2.detail !== null; text: v.fc2.detail || "" }
        }

        Caption { objectName: "statusBanner"; visible: v.statusBanner !== null; text: v.statusBanner || ""; color: root.secondary }
        Caption { objectName: "errorLine"; visible: v.errorLine !== null; text: v.errorLine || ""; color: root.red }

        Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(root.secondary.r, root.secondary.g, root.secondary.b, 0.3) }
        RowLayout {
            CheckBox {
                objectName: "launchAtLogin"
                text: "Launch at Login"
                font.pixelSize: root.caption
                checked: v.launchAtLogin
                onToggled: vm.setLaunchAtLogin(checked)
            }
            Item { Layout.fillWidth: true }
            ToolButton { text: "Quit"; font.pixelSize: root.caption; onClicked: vm.quit() }
        }
    }
}
