<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
    <context>
        <name>CheckConnectionButton</name>
        <message>
            <source>Check connection</source>
            <translation>Проверить соединение</translation>
        </message>
        <message>
            <source>✅ Protected</source>
            <translation>✅ Защищено</translation>
        </message>
        <message>
            <source>Traffic goes through the VPN.
Exit IP (node): %1
Ping: %2 ms</source>
            <translation>Трафик идёт через VPN.
Внешний IP (нода): %1
Пинг: %2 мс</translation>
        </message>
        <message>
            <source>⚠️ Traffic outside VPN</source>
            <translation>⚠️ Трафик мимо VPN</translation>
        </message>
        <message>
            <source>External IP: %1
This is not a VaraZOZ node — your connection is not protected. Turn off other VPNs and reconnect.</source>
            <translation>Внешний IP: %1
Это не нода VaraZOZ — соединение не защищено. Отключите другие VPN и переподключитесь.</translation>
        </message>
        <message>
            <source>⚠️ No response</source>
            <translation>⚠️ Нет ответа</translation>
        </message>
        <message>
            <source>The server is unreachable through the tunnel. Traffic may not be going through the VPN — reconnect.</source>
            <translation>Сервер недоступен через туннель. Похоже, трафик не идёт через VPN — переподключитесь.</translation>
        </message>
    </context>
    <context>
        <name>ConnectButton</name>
        <message>
            <source>Connecting…</source>
            <translation>Подключение…</translation>
        </message>
        <message>
            <source>Connected</source>
            <translation>Подключено</translation>
        </message>
        <message>
            <source>Reconnecting…</source>
            <translation>Переподключение…</translation>
        </message>
        <message>
            <source>Error</source>
            <translation>Ошибка</translation>
        </message>
        <message>
            <source>Connect</source>
            <translation>Подключить</translation>
        </message>
        <message>
            <source>Press to disconnect</source>
            <translation>Нажмите, чтобы отключиться</translation>
        </message>
        <message>
            <source>Press to cancel the connection</source>
            <translation>Нажмите, чтобы отменить подключение</translation>
        </message>
        <message>
            <source>Press to connect</source>
            <translation>Нажмите, чтобы подключиться</translation>
        </message>
    </context>
    <context>
        <name>ExcludedAppsScreen</name>
        <message>
            <source>Back</source>
            <translation>Назад</translation>
        </message>
        <message>
            <source>Apps outside the VPN</source>
            <translation>Приложения вне VPN</translation>
        </message>
        <message>
            <source>Chosen apps connect directly, not through the VPN</source>
            <translation>Выбранные приложения подключаются напрямую, а не через VPN</translation>
        </message>
        <message>
            <source>No apps yet. Everything goes through the VPN.</source>
            <translation>Приложений пока нет. Весь трафик идёт через VPN.</translation>
        </message>
        <message>
            <source>Remove %1</source>
            <translation>Убрать %1</translation>
        </message>
        <message>
            <source>Add app</source>
            <translation>Добавить приложение</translation>
        </message>
        <message>
            <source>Choose an app</source>
            <translation>Выберите приложение</translation>
        </message>
        <message>
            <source>Programs (*.exe)</source>
            <translation>Программы (*.exe)</translation>
        </message>
        <message>
            <source>All files (*)</source>
            <translation>Все файлы (*)</translation>
        </message>
        <message>
            <source>This app is already on the list</source>
            <translation>Это приложение уже в списке</translation>
        </message>
        <message>
            <source>Choose an app&apos;s file, not a folder</source>
            <translation>Выберите файл приложения, а не папку</translation>
        </message>
        <message>
            <source>The list could not be saved</source>
            <translation>Не удалось сохранить список</translation>
        </message>
    </context>
    <context>
        <name>HomeScreen</name>
        <message>
            <source>Settings</source>
            <translation>Настройки</translation>
        </message>
    </context>
    <context>
        <name>LocationTile</name>
        <message>
            <source>Auto (best node)</source>
            <translation>Авто (лучшая нода)</translation>
        </message>
        <message>
            <source>Location</source>
            <translation>Локация</translation>
        </message>
    </context>
    <context>
        <name>LocationsScreen</name>
        <message>
            <source>Back</source>
            <translation>Назад</translation>
        </message>
        <message>
            <source>Location</source>
            <translation>Локация</translation>
        </message>
        <message>
            <source>Auto</source>
            <translation>Авто</translation>
        </message>
        <message>
            <source>Fastest node</source>
            <translation>Самая быстрая нода</translation>
        </message>
        <message>
            <source>The list of locations will appear after the config is loaded.</source>
            <translation>Список локаций появится после загрузки конфига.</translation>
        </message>
        <message>
            <source>Error: %1</source>
            <translation>Ошибка: %1</translation>
        </message>
        <message>
            <source>Refresh ping</source>
            <translation>Обновить пинг</translation>
        </message>
    </context>
    <context>
        <name>LoginScreen</name>
        <message>
            <source>Open Telegram / bot</source>
            <translation>Открыть Telegram / бота</translation>
        </message>
        <message>
            <source>Connecting…</source>
            <translation>Подключение…</translation>
        </message>
        <message>
            <source>Connect free (1 hour)</source>
            <translation>Подключиться бесплатно (1 час)</translation>
        </message>
        <message>
            <source>Sign in to VaraZOZ</source>
            <translation>Вход в VaraZOZ</translation>
        </message>
        <message>
            <source>Telegram not opening?</source>
            <translation>Telegram не открывается?</translation>
        </message>
        <message>
            <source>Connect free for 1 hour — open the bot and buy a subscription.</source>
            <translation>Подключись бесплатно на 1 час — открой бота и купи подписку.</translation>
        </message>
        <message>
            <source>How to get a code:</source>
            <translation>Как получить код:</translation>
        </message>
        <message>
            <source>1. Open the bot @VaraZOZ_bot
2. Send the /app command
3. Copy the code and paste it below</source>
            <translation>1. Откройте бота @VaraZOZ_bot
2. Отправьте команду /app
3. Скопируйте код и вставьте его ниже</translation>
        </message>
        <message>
            <source>Open @VaraZOZ_bot</source>
            <translation>Открыть @VaraZOZ_bot</translation>
        </message>
        <message>
            <source>CODE FROM BOT</source>
            <translation>КОД ИЗ БОТА</translation>
        </message>
        <message>
            <source>Sign in</source>
            <translation>Войти</translation>
        </message>
    </context>
    <context>
        <name>OnboardingScreen</name>
        <message>
            <source>Nothing to configure</source>
            <translation>Ничего не настраивать</translation>
        </message>
        <message>
            <source>No subscriptions, links or QR codes. Sign in, tap Connect — it just works.</source>
            <translation>Никаких подписок, ссылок и QR-кодов. Вошёл — нажал «Подключить» — работает.</translation>
        </message>
        <message>
            <source>Picks the best node</source>
            <translation>Сам выбирает лучшую ноду</translation>
        </message>
        <message>
            <source>The app automatically selects the fastest server and switches on failures.</source>
            <translation>Приложение под капотом подбирает самый быстрый сервер и переключается при сбоях.</translation>
        </message>
        <message>
            <source>Secure</source>
            <translation>Безопасно</translation>
        </message>
        <message>
            <source>Your connection is protected. The token is stored in the device secure storage.</source>
            <translation>Соединение защищено. Токен хранится в защищённом хранилище устройства.</translation>
        </message>
        <message>
            <source>Skip</source>
            <translation>Пропустить</translation>
        </message>
        <message>
            <source>Start</source>
            <translation>Начать</translation>
        </message>
        <message>
            <source>Next</source>
            <translation>Далее</translation>
        </message>
        <message>
            <source>Page %1 of %2</source>
            <translation>Страница %1 из %2</translation>
        </message>
    </context>
    <context>
        <name>SettingsScreen</name>
        <message>
            <source>Back</source>
            <translation>Назад</translation>
        </message>
        <message>
            <source>Settings</source>
            <translation>Настройки</translation>
        </message>
        <message>
            <source>Language</source>
            <translation>Язык</translation>
        </message>
        <message>
            <source>Auto-connect on launch</source>
            <translation>Авто-подключение при запуске</translation>
        </message>
        <message>
            <source>Connect automatically when the app opens</source>
            <translation>Подключаться автоматически при открытии приложения</translation>
        </message>
        <message>
            <source>Refresh profile</source>
            <translation>Обновить профиль</translation>
        </message>
        <message>
            <source>Fetch the latest servers and subscription</source>
            <translation>Загрузить свежие серверы и подписку</translation>
        </message>
        <message>
            <source>Profile updated</source>
            <translation>Профиль обновлён</translation>
        </message>
        <message>
            <source>Update failed</source>
            <translation>Не удалось обновить</translation>
        </message>
        <message>
            <source>Version</source>
            <translation>Версия</translation>
        </message>
        <message>
            <source>Check for updates</source>
            <translation>Проверить обновления</translation>
        </message>
        <message>
            <source>Download the latest version of the app</source>
            <translation>Скачать последнюю версию приложения</translation>
        </message>
        <message>
            <source>Checking for updates…</source>
            <translation>Проверяю обновления…</translation>
        </message>
        <message>
            <source>Couldn't check for updates</source>
            <translation>Не удалось проверить обновления</translation>
        </message>
        <message>
            <source>You have the latest version (%1)</source>
            <translation>У вас последняя версия (%1)</translation>
        </message>
        <message>
            <source>Log out of account</source>
            <translation>Выйти из аккаунта</translation>
        </message>
        <message>
            <source>Apps outside the VPN</source>
            <translation>Приложения вне VPN</translation>
        </message>
        <message>
            <source>Chosen apps connect directly, not through the VPN</source>
            <translation>Выбранные приложения подключаются напрямую, а не через VPN</translation>
        </message>
        <message>
            <source>Apps chosen: %1</source>
            <translation>Выбрано приложений: %1</translation>
        </message>
    </context>
    <context>
        <name>UpdateDialog</name>
        <message>
            <source>Version %1 available</source>
            <translation>Доступна версия %1</translation>
        </message>
        <message>
            <source>Installed %1. Download the update?</source>
            <translation>Установлена %1. Скачать обновление?</translation>
        </message>
        <message>
            <source>The download link is not a secure (https) address, so it will not be opened.</source>
            <translation>Ссылка для загрузки не защищена (не https), поэтому она не будет открыта.</translation>
        </message>
        <message>
            <source>Later</source>
            <translation>Позже</translation>
        </message>
        <message>
            <source>Download</source>
            <translation>Скачать</translation>
        </message>
    </context>
    <context>
        <name>LanguageDialog</name>
        <message>
            <source>Language</source>
            <translation>Язык</translation>
        </message>
    </context>
    <context>
        <name>StatusLine</name>
        <message>
            <source>Connection protected</source>
            <translation>Соединение защищено</translation>
        </message>
        <message>
            <source>You are not protected</source>
            <translation>Вы не защищены</translation>
        </message>
        <message>
            <source>%1 min</source>
            <translation>%1 мин</translation>
        </message>
        <message>
            <source>%1 h %2 min</source>
            <translation>%1 ч %2 мин</translation>
        </message>
        <message>
            <source>Exit IP %1</source>
            <translation>IP выхода %1</translation>
        </message>
        <message>
            <source>Up for %1</source>
            <translation>В сети %1</translation>
        </message>
    </context>
    <context>
        <name>SubscriptionBanner</name>
        <message>
            <source>Checking subscription…</source>
            <translation>Проверяем подписку…</translation>
        </message>
        <message>
            <source>Could not load subscription</source>
            <translation>Не удалось получить подписку</translation>
        </message>
        <message>
            <source>Subscription expired</source>
            <translation>Подписка истекла</translation>
        </message>
        <message>
            <source>Subscription active</source>
            <translation>Подписка активна</translation>
        </message>
        <message>
            <source>Renew access in the bot</source>
            <translation>Продлите доступ в боте</translation>
        </message>
        <message>
            <source>Valid until %1</source>
            <translation>Действует до %1</translation>
        </message>
        <message>
            <source>%1 days left</source>
            <translation>осталось %1 дн.</translation>
        </message>
        <message>
            <source>Renew</source>
            <translation>Продлить</translation>
        </message>
    </context>
    <context>
        <name>Outcome</name>
        <message>
            <source>Subscription expired</source>
            <translation>Подписка истекла</translation>
        </message>
        <message>
            <source>Your session is no longer valid, please sign in again</source>
            <translation>Сессия недействительна, войдите снова</translation>
        </message>
        <message>
            <source>No connection to the server</source>
            <translation>Нет связи с сервером</translation>
        </message>
        <message>
            <source>Not signed in</source>
            <translation>Не авторизован</translation>
        </message>
        <message>
            <source>Enter the code from the bot</source>
            <translation>Введите код из бота</translation>
        </message>
        <message>
            <source>The server returned no token</source>
            <translation>Сервер не вернул токен</translation>
        </message>
        <message>
            <source>Invalid or expired code</source>
            <translation>Неверный или просроченный код</translation>
        </message>
        <message>
            <source>Server unreachable — check your network. If you use mobile internet or a restricted Wi-Fi, try another network.</source>
            <translation>Сервер недоступен — проверьте сеть. Если используете мобильный интернет/Wi-Fi с ограничениями, попробуйте сменить сеть.</translation>
        </message>
        <message>
            <source>Couldn't start the free tunnel. Check your internet and try again.</source>
            <translation>Не удалось поднять бесплатный туннель. Проверь интернет и попробуй ещё раз.</translation>
        </message>
        <message>
            <source>Free hour is over — activate a subscription in the bot.</source>
            <translation>Бесплатный час вышел — активируй подписку в боте.</translation>
        </message>
        <message>
            <source>Couldn't create the VPN tunnel. Run VaraZOZ as administrator and make sure that wintun.dll is next to sing-box.exe.</source>
            <translation>Не удалось создать VPN-туннель. Запустите VaraZOZ от имени администратора и убедитесь, что рядом с sing-box.exe есть wintun.dll.</translation>
        </message>
        <message>
            <source>unknown error</source>
            <translation>неизвестная ошибка</translation>
        </message>
        <message>
            <source>Couldn't start sing-box: %1</source>
            <translation>Не удалось запустить sing-box: %1</translation>
        </message>
        <message>
            <source>sing-box exited with code %1</source>
            <translation>sing-box завершился с кодом %1</translation>
        </message>
        <message>
            <source>No private folder for the sing-box files: %1</source>
            <translation>Нет личной папки для файлов sing-box: %1</translation>
        </message>
        <message>
            <source>Couldn't write %1: %2</source>
            <translation>Не удалось записать %1: %2</translation>
        </message>
        <message>
            <source>Couldn't open %1: %2</source>
            <translation>Не удалось открыть %1: %2</translation>
        </message>
        <message>
            <source>sing-box binary not found (assets/bin/%1/). See NEEDED_FROM_OWNER.md</source>
            <translation>sing-box бинарь не найден (assets/bin/%1/). См. NEEDED_FROM_OWNER.md</translation>
        </message>
    </context>
    <context>
        <name>TrayNotifications</name>
        <message>
            <source>VPN connected: %1</source>
            <translation>VPN подключён: %1</translation>
        </message>
        <message>
            <source>Auto (best node)</source>
            <translation>Авто (лучшая нода)</translation>
        </message>
        <message>
            <source>The connection was lost. Restoring it…</source>
            <translation>Соединение прервалось. Восстанавливаю…</translation>
        </message>
        <message>
            <source>The connection was lost: %1</source>
            <translation>Соединение потеряно: %1</translation>
        </message>
        <message>
            <source>Couldn't restore the connection: %1</source>
            <translation>Не удалось восстановить соединение: %1</translation>
        </message>
        <message>
            <source>Couldn't connect: %1</source>
            <translation>Не удалось подключиться: %1</translation>
        </message>
        <message>
            <source>The free hour ends in %1 minutes</source>
            <translation>Бесплатный час закончится через %1 мин.</translation>
        </message>
    </context>
    <context>
        <name>NotificationsRow</name>
        <message>
            <source>Notifications</source>
            <translation>Уведомления</translation>
        </message>
        <message>
            <source>Tell me when the connection comes up or breaks, and when the free hour ends</source>
            <translation>Сообщать о подключении и обрыве соединения, а также о конце бесплатного часа</translation>
        </message>
    </context>
    <context>
        <name>ProblemReportRow</name>
        <message>
            <source>Save a problem report</source>
            <translation>Сохранить отчёт о проблеме</translation>
        </message>
        <message>
            <source>Saved to %1</source>
            <translation>Сохранён в %1</translation>
        </message>
        <message>
            <source>A text file for support, without your keys or addresses</source>
            <translation>Текстовый файл для поддержки — без ключей и адресов</translation>
        </message>
        <message>
            <source>Save</source>
            <translation>Сохранить</translation>
        </message>
        <message>
            <source>Text files (*.txt)</source>
            <translation>Текстовые файлы (*.txt)</translation>
        </message>
        <message>
            <source>Report saved to %1</source>
            <translation>Отчёт сохранён: %1</translation>
        </message>
    </context>
    <context>
        <name>StartAtLoginRow</name>
        <message>
            <source>Start at login</source>
            <translation>Запускать при входе в систему</translation>
        </message>
        <message>
            <source>Opens in the tray, without a window</source>
            <translation>Открывается в трее, без окна</translation>
        </message>
        <message>
            <source>Couldn't change the start at login</source>
            <translation>Не удалось изменить запуск при входе в систему</translation>
        </message>
    </context>
    <context>
        <name>DesktopTray</name>
        <message>
            <source>Open VaraZOZ</source>
            <translation>Открыть VaraZOZ</translation>
        </message>
        <message>
            <source>Connect</source>
            <translation>Подключить</translation>
        </message>
        <message>
            <source>Disconnect</source>
            <translation>Отключить</translation>
        </message>
        <message>
            <source>Quit</source>
            <translation>Выход</translation>
        </message>
        <message>
            <source>connected</source>
            <translation>подключено</translation>
        </message>
        <message>
            <source>connecting…</source>
            <translation>подключение…</translation>
        </message>
        <message>
            <source>disconnected</source>
            <translation>отключено</translation>
        </message>
    </context>
</TS>
