#pragma once

#include <QObject>
#include <QUrl>

namespace varazoz {

// Opens the service bot's Telegram link in an external application (browser or Telegram client), either
// unchanged or with the single query parameter "start" = "app". When the system cannot open it, nothing
// happens and nothing is reported.
class BotLink : public QObject
{
    Q_OBJECT
public:
    explicit BotLink(QUrl botUrl, QObject *parent = nullptr);

    // The link as `open` hands it to the system.
    QUrl link(bool withStartParameter) const;

    Q_INVOKABLE void open(bool withStartParameter) const;

private:
    QUrl m_botUrl;
};

} // namespace varazoz
