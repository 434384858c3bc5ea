pragma Singleton
import QtQuick
import App

// The client's two themes. Both follow the same rules; only the values marked light/dark differ. The theme
// mode is dark and nothing changes it, so the dark values are the ones in use.
QtObject {
    readonly property bool dark: App.themeMode !== "light"

    // Colours with a fixed meaning across screens.
    readonly property color brandBlue: "#2E6BFF"   // the seed colour, the primary
    readonly property color teal: "#00C2A8"        // connected, protected, active
    readonly property color amber: "#FFB020"       // a connection attempt under way
    readonly property color warningRed: "#FF4D5E"  // errors, expired, unprotected

    readonly property color primary: brandBlue
    readonly property color secondary: teal
    readonly property color background: dark ? "#0E1116" : "#F5F7FB"
    readonly property color card: dark ? "#161B22" : "#FFFFFF"
    readonly property color titleBarText: dark ? "#FFFFFF" : "#0E1116"
    // Text tones of the tonal scheme generated from the seed (on-surface and on-surface-variant).
    readonly property color onSurface: dark ? "#E2E2E9" : "#1A1B21"
    readonly property color onSurfaceVariant: dark ? "#C4C6D7" : "#444655"
    readonly property color fieldFill: dark ? "#1F2530" : "#E8ECF5"
    readonly property color outline: dark ? "#8E90A0" : "#747687"
    // Over the screen behind a modal dialog: black at 40 % darkens it and leaves its texts readable (white at
    // about 7:1 on the background, the body text at 5.6:1; the style's light veil left 2.6:1 and 2.4:1). The
    // light theme keeps the Material style's own dark grey.
    readonly property color modalVeil: dark ? Qt.rgba(0, 0, 0, 0.4) : "#99303030"

    // The colour emoji face of the platform: flags and symbols drawn in colour, not as text glyphs.
    readonly property string emojiFont: Qt.platform.os === "windows" ? "Segoe UI Emoji" : "Noto Color Emoji"

    // The type scale: every text size of the client, in pixels, from the smallest to the largest.
    readonly property int bodySmall: 13       // second lines, delays, errors under controls, the session line
    readonly property int bodyMedium: 14      // card texts, notes, the transient messages
    readonly property int bodyLarge: 15       // button labels, dialog texts, the location under the status
    readonly property int titleSmall: 16      // row and option titles, the introduction's text
    readonly property int titleMedium: 17     // card headings on the sign-in screen
    readonly property int titleLarge: 18      // the connection status
    readonly property int headlineSmall: 20   // title bars, dialog titles, the connect label
    readonly property int headlineMedium: 24  // the introduction's titles, the sign-in code
    readonly property int headlineLarge: 26   // the sign-in screen's heading
    readonly property int display: 28         // the name on the splash, a location's flag
    // The smallest size a label that does not fit is set in before it is cut.
    readonly property int minimumText: 12

    readonly property int buttonRadius: 16
    readonly property int fieldRadius: 14
    readonly property int cardRadius: 20
}
