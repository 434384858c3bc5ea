import QtQuick
import QtQuick.Controls

// The client's push button, the base of every other: named by its text, and pressed by a screen reader as
// by a pointer (Qt 6.4 turns an accessibility press into the pressAction signal only, which clicks here).
Button {
    Accessible.onPressAction: clicked()
    Accessible.name: text
}
