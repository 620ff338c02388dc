// The popover: layout only. Every text, visibility and enabled flag comes from `vm.view`
// (PopoverModel::view()); every control calls back into `vm`. `icons` holds the image URLs
// (empty when an image is missing).
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Item {
    id: root
    readonly property var v: vm.view
    readonly property var ota: v.ota
    readonly property bool dark: palette.window.hslLightness < 0.5
    readonly property color cardColor: dark ? Qt.lighter(palette.window, 1.35) : Qt.darker(palette.window, 1.06)
    // Text colours are made dark (or light) enough to read on the cards, the panel's least
    // contrasting background: at least 4.5:1, whatever palette the desktop gives.
    readonly property real textContrast: 4.6
    readonly property color secondary: legible(Qt.tint(palette.window, Qt.rgba(palette.windowText.r, palette.windowText.g, palette.windowText.b, 0.62)), cardColor, textContrast)
    readonly property color green: legible(dark ? "#3ddc84" : "#1e9e4a", cardColor, textContrast)
    readonly property color red: legible(dark ? "#ff6b5e" : "#d0342c", cardColor, textContrast)
    readonly property color redOnButton: legible(red, palette.button, textContrast)
    readonly property color orange: dark ? "#ffab40" : "#e08600"
    readonly property color accent: palette.highlight
    readonly property color accentText: legible(accent, cardColor, textContrast)
    // Primary buttons: filled with the accent, darkened or lightened until their text reads.
    readonly property color onAccent: palette.highlightedText
    readonly property color accentFill: legible(accent, onAccent, textContrast)
    // The word mark's "TX": the brand green, darkened on a light panel to stay legible (3:1 for
    // text this large, with room to spare).
    readonly property color brandGreen: Qt.rgba(0.17254901960784313, 0.9019607843137255, 0.4196078431372549, 1)
    readonly property color wordMarkGreen: legible(brandGreen, palette.window, 3.6)

    // Relative luminance and contrast ratio as WCAG 2 defines them.
    function luminance(c) {
        const f = x => x <= 0.04045 ? x / 12.92 : Math.pow((x + 0.055) / 1.055, 2.4)
        return 0.2126 * f(c.r) + 0.7152 * f(c.g) + 0.0722 * f(c.b)
    }
    function contrast(a, b) {
        const la = luminance(a), lb = luminance(b)
        return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
    }
    // `c`, darkened on a light background or lightened on a dark one until it reaches `ratio`.
    function legible(c, background, ratio) {
        const onLight = luminance(background) > 0.18
        let result = Qt.color(c)
        for (let i = 0; i < 40 && contrast(result, background) < ratio; ++i) {
            result = onLight ? Qt.hsla(result.hslHue, result.hslSaturation, result.hslLightness * 0.94, 1)
                             : Qt.hsla(result.hslHue, result.hslSaturation, Math.min(1, result.hslLightness * 1.06 + 0.01), 1)
        }
        return result
    }
    readonly property color frameColor: Qt.rgba(palette.windowText.r, palette.windowText.g, palette.windowText.b, dark ? 0.35 : 0.28)
    // Text sizes follow the application's font (the desktop's), relative to its size.
    readonly property font baseFont: fontProbe.font
    readonly property real basePoints: baseFont.pointSize > 0 ? baseFont.pointSize : baseFont.pixelSize * 0.75
    readonly property real caption: basePoints * 0.92
    readonly property real caption2: basePoints * 0.85
    readonly property real subheadline: basePoints * 1.08
    readonly property real headline: basePoints * 1.15

    // Set by the window: a compositor runs, so the panel can have rounded corners and a shadow
    // (drawn in a margin around it); without one it is square with a border.
    property bool composited: false
    readonly property int shadowSize: composited ? 12 : 0
    readonly property int panelWidth: 348
    // What the whole content asks for; the window may be shorter, and the content scrolls.
    readonly property int contentHeight: column.implicitHeight + 28 + 2 * shadowSize + 2
    signal closeRequested()

    function colorNamed(name) {
        switch (name) {
        case "green": return green
        case "red": return red
        case "orange": return orange
        case "accent": return accent
        }
        return secondary
    }

    implicitWidth: panelWidth + 2 * shadowSize + 2
    implicitHeight: contentHeight

    // A control's own font is the application's, and follows it when it changes.
    Label { id: fontProbe; visible: false }

    Shortcut {
        sequences: [StandardKey.Cancel]
        enabled: !adoptModelPicker.popup.visible && !overrideModelPicker.popup.visible
        onActivated: root.closeRequested()
    }

    // Texts kept to one line show the whole of themselves in a tooltip when cut short.
    component Caption: Label {
        font.pointSize: root.caption
        color: palette.windowText
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        readonly property bool wholeTextShown: truncated && captionHover.hovered
        HoverHandler { id: captionHover }
        ToolTip.visible: wholeTextShown
        ToolTip.text: text
        ToolTip.delay: 400
    }
    component Caption2: Label {
        font.pointSize: root.caption2
        color: root.secondary
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        readonly property bool wholeTextShown: truncated && caption2Hover.hovered
        HoverHandler { id: caption2Hover }
        ToolTip.visible: wholeTextShown
        ToolTip.text: text
        ToolTip.delay: 400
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
        font.pointSize: root.caption
        padding: 4
        leftPadding: 10
        rightPadding: 10
    }
    // A button that reads as the main action of its group: filled with the accent colour, its
    // text in the accent's own text colour. `accented` false gives the plain look (a segment of
    // a picker that is not chosen).
    component AccentButton: SmallButton {
        id: accentButton
        property bool accented: true
        palette.buttonText: accented ? root.onAccent : root.palette.buttonText
        background: Rectangle {
            implicitWidth: 64
            implicitHeight: 24
            radius: 4
            readonly property color face: accentButton.accented ? root.accentFill : root.palette.button
            color: accentButton.down ? Qt.darker(face, 1.12) : accentButton.hovered ? Qt.lighter(face, 1.06) : face
            opacity: accentButton.enabled ? 1 : 0.5
            border.color: accentButton.accented ? Qt.darker(root.accentFill, 1.2) : Qt.darker(root.palette.button, 1.3)
            border.width: 1
        }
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
    // A symbol from the desktop's icon theme by its freedesktop name, or the bundled drawing
    // of it in `tint` (ThemeIcons).
    component Symbol: Image {
        property string name
        property color tint: palette.windowText
        property real size: 14
        source: name === "" ? "" : "image://icon/" + name + "/" + tint
        sourceSize.width: size * 2; sourceSize.height: size * 2
        width: size; height: size
        Layout.preferredWidth: size; Layout.preferredHeight: size
        Layout.alignment: Qt.AlignVCenter
        fillMode: Image.PreserveAspectFit
        smooth: true; mipmap: true
    }
    // A small button with a symbol before its label (`label` is the plain text).
    component SymbolButton: SmallButton {
        id: symbolButton
        property string label
        property string symbol
        text: label.replace("&", "&&")
        Accessible.name: label
        contentItem: RowLayout {
            spacing: 4
            Symbol { name: symbolButton.symbol; tint: symbolButton.enabled ? palette.buttonText : root.secondary; size: 12 }
            Label {
                text: symbolButton.label
                font: symbolButton.font
                color: symbolButton.enabled ? palette.buttonText : root.secondary
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
            }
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
                Symbol { name: "network-wireless"; tint: wifiButton.enabled ? palette.buttonText : root.secondary; size: 12 }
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
    // Hidden, not sized to nothing, when the image is missing: `visible` is also false while the
    // card around it is hidden, and a size bound to it stays zero once the card shows.
    component PuckThumbnail: Image {
        property real size: 46
        visible: icons.puck !== ""
        source: icons.puck
        sourceSize.width: size * 2; sourceSize.height: size * 2
        Layout.preferredWidth: size
        Layout.preferredHeight: size
        fillMode: Image.PreserveAspectFit
        smooth: true; mipmap: true
        Accessible.name: "Zerin TX puck"
    }

    // A soft shadow: rounded rings, fainter outwards, a little lower than the panel.
    Repeater {
        model: root.composited ? root.shadowSize : 0
        Rectangle {
            readonly property int inset: index
            x: inset; y: inset + 2
            width: root.width - 2 * inset; height: root.height - 2 * inset - 2
            radius: 10 + root.shadowSize - inset
            color: "transparent"
            border.width: 1
            border.color: Qt.rgba(0, 0, 0, 0.012 + 0.006 * index)
        }
    }

    Rectangle {
        id: body
        anchors.fill: parent
        anchors.margins: root.shadowSize
        radius: root.composited ? 10 : 0
        color: palette.window
        border.width: 1
        border.color: root.frameColor

        Flickable {
            id: flick
            anchors.fill: parent
            anchors.margins: 1
            contentWidth: width
            contentHeight: column.implicitHeight + 28
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            interactive: contentHeight > height
            readonly property bool scrolls: contentHeight > height
            ScrollBar.vertical: ScrollBar {
                id: scrollBar
                objectName: "scrollBar"
                policy: flick.scrolls ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }

            ColumnLayout {
                id: column
                x: 14; y: 14
                width: root.panelWidth - 28 - (flick.scrolls ? scrollBar.width - 6 : 0)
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
                            Label { text: "ZERIN"; font.pointSize: root.headline; font.bold: true; color: root.dark ? "white" : palette.windowText }
                            // "TX" in the brand green. On a dark panel it glows: soft light behind
                            // the letters, never copies of them, so they stay sharp.
                            Item {
                                id: txMark
                                implicitWidth: txLabel.implicitWidth
                                implicitHeight: txLabel.implicitHeight
                                Repeater {
                                    model: root.dark ? [{ spread: 5, opacity: 0.07 }, { spread: 2, opacity: 0.10 }] : []
                                    Rectangle {
                                        x: -modelData.spread; y: txLabel.height * 0.15 - modelData.spread
                                        width: txLabel.width + 2 * modelData.spread
                                        height: txLabel.height * 0.7 + 2 * modelData.spread
                                        radius: height / 2
                                        color: root.brandGreen
                                        opacity: modelData.opacity
                                    }
                                }
                                Label { id: txLabel; objectName: "wordMarkTX"; text: "TX"; font.pointSize: root.headline; font.bold: true; color: root.dark ? root.brandGreen : root.wordMarkGreen }
                            }
                        }
                        Label { text: "Dialgrove Companion"; font.pointSize: root.caption2; font.weight: Font.Medium; color: root.secondary }
                        Label { objectName: "subtitle"; text: v.header.subtitle; font.pointSize: root.caption; color: root.secondary }
                    }
                    Item { Layout.fillWidth: true }
                    ToolButton {
                        objectName: "refreshButton"
                        Accessible.name: "Refresh Bluetooth & MIDI status"
                        enabled: v.header.refreshEnabled
                        contentItem: Item {
                            implicitWidth: 16; implicitHeight: 16
                            Symbol { anchors.centerIn: parent; name: "view-refresh"; tint: palette.windowText; size: 15; opacity: parent.enabled ? 1 : 0.5 }
                        }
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
                        Symbol { name: "dialog-warning"; tint: root.orange; size: 18 }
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
                                RowLayout {
                                    spacing: 4
                                    Symbol { name: "starred"; tint: root.accentText; size: 13 }
                                    Label { objectName: "adoptTitle"; text: "New Zerin TX Puck Found"; font.pointSize: root.subheadline; font.weight: Font.DemiBold; color: root.accentText }
                                }
                                Caption2 { text: v.adoption.metadata; font.family: "monospace" }
                            }
                            Item { Layout.fillWidth: true }
                        }
                        RowLayout {
                            Symbol { visible: v.adoption.usbDetected; name: "emblem-ok"; tint: root.green; size: 13 }
                            Caption { objectName: "adoptUSBText"; text: v.adoption.usbText; color: v.adoption.usbDetected ? palette.windowText : root.secondary }
                        }
                        ComboBox {
                            id: adoptModelPicker
                            objectName: "adoptModelPicker"
                            Layout.fillWidth: true
                            font.pointSize: root.caption
                            model: v.adoption.models
                            currentIndex: v.adoption.selected
                            onActivated: (index) => vm.selectAdoptModel(index)
                            Accessible.name: "Scarlett Model"
                        }
                        AccentButton {
                            objectName: "adoptButton"
                            padding: 6
                            Layout.fillWidth: true
                            text: v.adoption.busy ? "" : "Adopt Zerin TX"
                            enabled: v.adoption.adoptEnabled
                            onClicked: vm.adopt()
                            Spinner { anchors.centerIn: parent; visible: v.adoption.busy; size: 14; tint: root.onAccent }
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
                            Label { text: v.connected.name; font.pointSize: root.subheadline; font.weight: Font.DemiBold }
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
                        Symbol { name: "software-update-available"; tint: root.accentText; size: 14 }
                        Caption { text: v.connected.update.text || ""; font.weight: Font.Medium }
                        AccentButton { objectName: "installButton"; text: "Install"; enabled: v.connected.update.installEnabled || false; onClicked: vm.installUpdate() }
                    }
                    RowLayout {
                        spacing: 6
                        Caption { text: "USB Interface"; Layout.fillWidth: false }
                        Caption {
                            objectName: "connectedUSBText"
                            text: v.connected.usbText
                            color: v.connected.usbConnected ? root.green : root.secondary
                            font.weight: v.connected.usbConnected ? Font.Medium : Font.Normal
                        }
                        ComboBox {
                            id: overrideModelPicker
                            objectName: "overrideModelPicker"
                            font.pointSize: root.caption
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
                        SmallButton { objectName: "unadoptButton"; text: "Unadopt"; enabled: v.connected.unadoptEnabled; palette.buttonText: root.redOnButton; onClicked: vm.unadopt() }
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
                            Label { text: v.connected.name; font.pointSize: root.subheadline; font.weight: Font.DemiBold }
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
                        Symbol { visible: !v.disconnected.spinner; name: "network-offline"; tint: root.secondary; size: 13 }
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
                        Symbol { name: "network-wireless"; tint: palette.windowText; size: 13 }
                        Label { objectName: "otaTitle"; text: "Puck Wi-Fi & Wireless Updates"; font.pointSize: root.caption; font.weight: Font.DemiBold }
                        Item { Layout.fillWidth: true }
                        ToolButton { text: "Close"; font.pointSize: root.caption; onClicked: vm.closeOTAPanel() }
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
                                    font.pointSize: root.caption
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
                                ToolButton { visible: ota.suggestion !== null; text: ota.suggestion || ""; font.pointSize: root.caption2; onClicked: vm.useSuggestion() }
                            }
                        }
                        TextField {
                            id: passwordField
                            objectName: "passwordField"
                            Layout.fillWidth: true
                            font.pointSize: root.caption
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
                            AccentButton { objectName: "saveButton"; text: "Save && Connect"; enabled: ota.saveEnabled; onClicked: vm.saveAndConnectWiFi() }
                            SmallButton { objectName: "forgetButton"; text: "Forget Wi-Fi"; enabled: ota.forgetEnabled; palette.buttonText: root.redOnButton; onClicked: vm.forgetWiFi() }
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
                                AccentButton {
                                    objectName: "mode" + index
                                    Layout.fillWidth: true
                                    Layout.preferredWidth: 1
                                    text: modelData
                                    checkable: true
                                    checked: index === ota.mode
                                    accented: checked
                                    onClicked: vm.selectOTAMode(index)
                                }
                            }
                        }
                        RowLayout {
                            SmallButton { objectName: "checkUpdates"; text: "Check for Updates"; enabled: ota.checkEnabled; onClicked: vm.checkForUpdates() }
                            AccentButton { objectName: "installUpdateButton"; visible: ota.installVisible; text: "Install Update"; enabled: ota.installEnabled; onClicked: vm.installUpdate() }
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
                                Symbol { name: ota.legacyShown ? "go-down" : "go-next"; tint: root.secondary; size: 11; anchors.verticalCenter: parent.verticalCenter }
                                Label { text: "Manual Local .bin Upload (Fallback)"; font.pointSize: root.caption2; color: root.secondary }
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
                                font.pointSize: root.caption
                                placeholderText: "OTA Host IP"
                                text: ota.host
                                onTextEdited: vm.setOTAHost(text)
                            }
                            SmallButton { text: "Check /info"; enabled: ota.checkInfoEnabled; onClicked: vm.checkInfo() }
                        }
                        SymbolButton { objectName: "uploadButton"; symbol: "document-send"; label: "Select firmware .bin & Upload"; enabled: ota.uploadEnabled; onClicked: vm.chooseAndUploadFirmware() }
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
                    // Shows at once that it is working: finding FC2 takes a few seconds.
                    SmallButton {
                        id: pairButton
                        objectName: "pairButton"
                        visible: v.fc2.showPair
                        enabled: v.fc2.pairEnabled
                        text: "Pair with Focusrite Control 2"
                        onClicked: vm.pair()
                        contentItem: RowLayout {
                            spacing: 5
                            Spinner { objectName: "pairSpinner"; visible: v.fc2.pairStarting; size: 11 }
                            Label {
                                text: pairButton.text
                                font: pairButton.font
                                color: pairButton.enabled ? palette.buttonText : root.secondary
                            }
                        }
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
                        font.pointSize: root.caption
                        checked: v.launchAtLogin
                        onToggled: vm.setLaunchAtLogin(checked)
                    }
                    Item { Layout.fillWidth: true }
                    ToolButton { text: "Quit"; font.pointSize: root.caption; onClicked: vm.quit() }
                }
            }
        }
    }

    // The item that takes the keyboard focus is scrolled into view.
    Connections {
        target: root.Window.window
        function onActiveFocusItemChanged() {
            const item = root.Window.window ? root.Window.window.activeFocusItem : null
            if (!item || !flick.scrolls)
                return
            let inside = item
            while (inside && inside !== flick.contentItem)
                inside = inside.parent
            if (!inside)
                return
            const top = item.mapToItem(flick.contentItem, 0, 0).y
            const bottom = top + item.height
            if (top < flick.contentY)
                flick.contentY = Math.max(0, top - 8)
            else if (bottom > flick.contentY + flick.height)
                flick.contentY = Math.min(flick.contentHeight - flick.height, bottom - flick.height + 8)
        }
    }
}
