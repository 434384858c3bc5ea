/*
 * Raises an accessibility Alert for an item; a null item is ignored.
 */
#include "screen_reader.h"

#include <QAccessible>

namespace varazoz {

void ScreenReader::announce(QObject *item)
{
    if (!item)
        return;
    QAccessibleEvent event(item, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

} // namespace varazoz
