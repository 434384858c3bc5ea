<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
    <context>
        <name>CheckConnectionButton</name>
        <message>
            <source>Check connection</source>
            <translation>检查连接</translation>
        </message>
        <message>
            <source>✅ Protected</source>
            <translation>✅ 已保护</translation>
        </message>
        <message>
            <source>Traffic goes through the VPN.
Exit IP (node): %1
Ping: %2 ms</source>
            <translation>流量已通过 VPN。
出口 IP（节点）：%1
延迟：%2 毫秒</translation>
        </message>
        <message>
            <source>⚠️ Traffic outside VPN</source>
            <translation>⚠️ 流量未经 VPN</translation>
        </message>
        <message>
            <source>External IP: %1
This is not a VaraZOZ node — your connection is not protected. Turn off other VPNs and reconnect.</source>
            <translation>外部 IP：%1
这不是 VaraZOZ 节点，连接未受保护。请关闭其他 VPN 并重新连接。</translation>
        </message>
        <message>
            <source>⚠️ No response</source>
            <translation>⚠️ 无响应</translation>
        </message>
        <message>
            <source>The server is unreachable through the tunnel. Traffic may not be going through the VPN — reconnect.</source>
            <translation>无法通过隧道访问服务器。流量可能未经过 VPN，请重新连接。</translation>
        </message>
    </context>
    <context>
        <name>ConnectButton</name>
        <message>
            <source>Connecting…</source>
            <translation>连接中…</translation>
        </message>
        <message>
            <source>Connected</source>
            <translation>已连接</translation>
        </message>
        <message>
            <source>Reconnecting…</source>
            <translation>重新连接中…</translation>
        </message>
        <message>
            <source>Error</source>
            <translation>错误</translation>
        </message>
        <message>
            <source>Connect</source>
            <translation>连接</translation>
        </message>
        <message>
            <source>Press to disconnect</source>
            <translation>按下以断开连接</translation>
        </message>
        <message>
            <source>Press to cancel the connection</source>
            <translation>按下以取消连接</translation>
        </message>
        <message>
            <source>Press to connect</source>
            <translation>按下以连接</translation>
        </message>
    </context>
    <context>
        <name>ExcludedAppsScreen</name>
        <message>
            <source>Back</source>
            <translation>返回</translation>
        </message>
        <message>
            <source>Apps outside the VPN</source>
            <translation>不经过 VPN 的应用</translation>
        </message>
        <message>
            <source>Chosen apps connect directly, not through the VPN</source>
            <translation>所选应用直接连接，不经过 VPN</translation>
        </message>
        <message>
            <source>No apps yet. Everything goes through the VPN.</source>
            <translation>还没有应用。所有流量都经过 VPN。</translation>
        </message>
        <message>
            <source>Remove %1</source>
            <translation>移除 %1</translation>
        </message>
        <message>
            <source>Add app</source>
            <translation>添加应用</translation>
        </message>
        <message>
            <source>Choose an app</source>
            <translation>选择应用</translation>
        </message>
        <message>
            <source>Programs (*.exe)</source>
            <translation>程序 (*.exe)</translation>
        </message>
        <message>
            <source>All files (*)</source>
            <translation>所有文件 (*)</translation>
        </message>
        <message>
            <source>This app is already on the list</source>
            <translation>该应用已在列表中</translation>
        </message>
        <message>
            <source>Choose an app&apos;s file, not a folder</source>
            <translation>请选择应用程序文件，而不是文件夹</translation>
        </message>
        <message>
            <source>The list could not be saved</source>
            <translation>无法保存列表</translation>
        </message>
    </context>
    <context>
        <name>HomeScreen</name>
        <message>
            <source>Settings</source>
            <translation>设置</translation>
        </message>
    </context>
    <context>
        <name>LocationTile</name>
        <message>
            <source>Auto (best node)</source>
            <translation>自动（最佳节点）</translation>
        </message>
        <message>
            <source>Location</source>
            <translation>位置</translation>
        </message>
    </context>
    <context>
        <name>LocationsScreen</name>
        <message>
            <source>Back</source>
            <translation>返回</translation>
        </message>
        <message>
            <source>Location</source>
            <translation>位置</translation>
        </message>
        <message>
            <source>Auto</source>
            <translation>自动</translation>
        </message>
        <message>
            <source>Fastest node</source>
            <translation>最快节点</translation>
        </message>
        <message>
            <source>The list of locations will appear after the config is loaded.</source>
            <translation>加载配置后将显示位置列表。</translation>
        </message>
        <message>
            <source>Error: %1</source>
            <translation>错误：%1</translation>
        </message>
        <message>
            <source>Refresh ping</source>
            <translation>刷新延迟</translation>
        </message>
    </context>
    <context>
        <name>LoginScreen</name>
        <message>
            <source>Open Telegram / bot</source>
            <translation>打开 Telegram / 机器人</translation>
        </message>
        <message>
            <source>Connecting…</source>
            <translation>连接中…</translation>
        </message>
        <message>
            <source>Connect free (1 hour)</source>
            <translation>免费连接（1 小时）</translation>
        </message>
        <message>
            <source>Sign in to VaraZOZ</source>
            <translation>登录 VaraZOZ</translation>
        </message>
        <message>
            <source>Telegram not opening?</source>
            <translation>Telegram 打不开？</translation>
        </message>
        <message>
            <source>Connect free for 1 hour — open the bot and buy a subscription.</source>
            <translation>免费连接 1 小时 — 打开机器人并购买订阅。</translation>
        </message>
        <message>
            <source>How to get a code:</source>
            <translation>如何获取代码：</translation>
        </message>
        <message>
            <source>1. Open the bot @VaraZOZ_bot
2. Send the /app command
3. Copy the code and paste it below</source>
            <translation>1. 打开机器人 @VaraZOZ_bot
2. 发送 /app 命令
3. 复制代码并粘贴到下方</translation>
        </message>
        <message>
            <source>Open @VaraZOZ_bot</source>
            <translation>打开 @VaraZOZ_bot</translation>
        </message>
        <message>
            <source>CODE FROM BOT</source>
            <translation>机器人代码</translation>
        </message>
        <message>
            <source>Sign in</source>
            <translation>登录</translation>
        </message>
    </context>
    <context>
        <name>OnboardingScreen</name>
        <message>
            <source>Nothing to configure</source>
            <translation>无需任何配置</translation>
        </message>
        <message>
            <source>No subscriptions, links or QR codes. Sign in, tap Connect — it just works.</source>
            <translation>无需订阅、链接或二维码。登录后点击「连接」即可使用。</translation>
        </message>
        <message>
            <source>Picks the best node</source>
            <translation>自动选择最佳节点</translation>
        </message>
        <message>
            <source>The app automatically selects the fastest server and switches on failures.</source>
            <translation>应用会自动挑选最快的服务器，并在故障时自动切换。</translation>
        </message>
        <message>
            <source>Secure</source>
            <translation>安全</translation>
        </message>
        <message>
            <source>Your connection is protected. The token is stored in the device secure storage.</source>
            <translation>连接受到保护。令牌保存在设备的安全存储中。</translation>
        </message>
        <message>
            <source>Skip</source>
            <translation>跳过</translation>
        </message>
        <message>
            <source>Start</source>
            <translation>开始</translation>
        </message>
        <message>
            <source>Next</source>
            <translation>下一步</translation>
        </message>
        <message>
            <source>Page %1 of %2</source>
            <translation>第 %1 页，共 %2 页</translation>
        </message>
    </context>
    <context>
        <name>SettingsScreen</name>
        <message>
            <source>Back</source>
            <translation>返回</translation>
        </message>
        <message>
            <source>Settings</source>
            <translation>设置</translation>
        </message>
        <message>
            <source>Language</source>
            <translation>语言</translation>
        </message>
        <message>
            <source>Auto-connect on launch</source>
            <translation>启动时自动连接</translation>
        </message>
        <message>
            <source>Connect automatically when the app opens</source>
            <translation>打开应用时自动连接</translation>
        </message>
        <message>
            <source>Refresh profile</source>
            <translation>刷新配置</translation>
        </message>
        <message>
            <source>Fetch the latest servers and subscription</source>
            <translation>获取最新服务器和订阅</translation>
        </message>
        <message>
            <source>Profile updated</source>
            <translation>配置已更新</translation>
        </message>
        <message>
            <source>Update failed</source>
            <translation>更新失败</translation>
        </message>
        <message>
            <source>Version</source>
            <translation>版本</translation>
        </message>
        <message>
            <source>Check for updates</source>
            <translation>检查更新</translation>
        </message>
        <message>
            <source>Download the latest version of the app</source>
            <translation>下载最新版本的应用</translation>
        </message>
        <message>
            <source>Checking for updates…</source>
            <translation>正在检查更新…</translation>
        </message>
        <message>
            <source>Couldn't check for updates</source>
            <translation>无法检查更新</translation>
        </message>
        <message>
            <source>You have the latest version (%1)</source>
            <translation>您已是最新版本（%1）</translation>
        </message>
        <message>
            <source>Log out of account</source>
            <translation>退出账号</translation>
        </message>
        <message>
            <source>Apps outside the VPN</source>
            <translation>不经过 VPN 的应用</translation>
        </message>
        <message>
            <source>Chosen apps connect directly, not through the VPN</source>
            <translation>所选应用直接连接，不经过 VPN</translation>
        </message>
        <message>
            <source>Apps chosen: %1</source>
            <translation>已选择 %1 个应用</translation>
        </message>
    </context>
    <context>
        <name>UpdateDialog</name>
        <message>
            <source>Version %1 available</source>
            <translation>有新版本 %1</translation>
        </message>
        <message>
            <source>Installed %1. Download the update?</source>
            <translation>已安装 %1。是否下载更新？</translation>
        </message>
        <message>
            <source>The download link is not a secure (https) address, so it will not be opened.</source>
            <translation>下载链接不是安全的（https）地址，因此不会打开。</translation>
        </message>
        <message>
            <source>Later</source>
            <translation>稍后</translation>
        </message>
        <message>
            <source>Download</source>
            <translation>下载</translation>
        </message>
    </context>
    <context>
        <name>LanguageDialog</name>
        <message>
            <source>Language</source>
            <translation>语言</translation>
        </message>
    </context>
    <context>
        <name>StatusLine</name>
        <message>
            <source>Connection protected</source>
            <translation>连接已保护</translation>
        </message>
        <message>
            <source>You are not protected</source>
            <translation>您未受保护</translation>
        </message>
        <message>
            <source>%1 min</source>
            <translation>%1 分钟</translation>
        </message>
        <message>
            <source>%1 h %2 min</source>
            <translation>%1 小时 %2 分钟</translation>
        </message>
        <message>
            <source>Exit IP %1</source>
            <translation>出口 IP %1</translation>
        </message>
        <message>
            <source>Up for %1</source>
            <translation>已连接 %1</translation>
        </message>
    </context>
    <context>
        <name>SubscriptionBanner</name>
        <message>
            <source>Checking subscription…</source>
            <translation>正在检查订阅…</translation>
        </message>
        <message>
            <source>Could not load subscription</source>
            <translation>无法加载订阅</translation>
        </message>
        <message>
            <source>Subscription expired</source>
            <translation>订阅已过期</translation>
        </message>
        <message>
            <source>Subscription active</source>
            <translation>订阅有效</translation>
        </message>
        <message>
            <source>Renew access in the bot</source>
            <translation>在机器人中续费</translation>
        </message>
        <message>
            <source>Valid until %1</source>
            <translation>有效期至 %1</translation>
        </message>
        <message>
            <source>%1 days left</source>
            <translation>剩余 %1 天</translation>
        </message>
        <message>
            <source>Renew</source>
            <translation>续费</translation>
        </message>
    </context>
    <context>
        <name>Outcome</name>
        <message>
            <source>Subscription expired</source>
            <translation>订阅已过期</translation>
        </message>
        <message>
            <source>Your session is no longer valid, please sign in again</source>
            <translation>会话已失效，请重新登录</translation>
        </message>
        <message>
            <source>No connection to the server</source>
            <translation>无法连接服务器</translation>
        </message>
        <message>
            <source>Not signed in</source>
            <translation>未登录</translation>
        </message>
        <message>
            <source>Enter the code from the bot</source>
            <translation>请输入机器人提供的代码</translation>
        </message>
        <message>
            <source>The server returned no token</source>
            <translation>服务器未返回令牌</translation>
        </message>
        <message>
            <source>Invalid or expired code</source>
            <translation>代码无效或已过期</translation>
        </message>
        <message>
            <source>Server unreachable — check your network. If you use mobile internet or a restricted Wi-Fi, try another network.</source>
            <translation>服务器无法访问 — 请检查网络。如果您使用受限的移动网络或 Wi-Fi，请尝试更换网络。</translation>
        </message>
        <message>
            <source>Couldn't start the free tunnel. Check your internet and try again.</source>
            <translation>无法建立免费隧道。请检查网络后重试。</translation>
        </message>
        <message>
            <source>Free hour is over — activate a subscription in the bot.</source>
            <translation>免费时长已用完 — 请在机器人中激活订阅。</translation>
        </message>
        <message>
            <source>Couldn't create the VPN tunnel. Run VaraZOZ as administrator and make sure that wintun.dll is next to sing-box.exe.</source>
            <translation>无法创建 VPN 隧道。请以管理员身份运行 VaraZOZ，并确认 sing-box.exe 旁边有 wintun.dll。</translation>
        </message>
        <message>
            <source>unknown error</source>
            <translation>未知错误</translation>
        </message>
        <message>
            <source>Couldn't start sing-box: %1</source>
            <translation>无法启动 sing-box：%1</translation>
        </message>
        <message>
            <source>sing-box exited with code %1</source>
            <translation>sing-box 已退出，代码 %1</translation>
        </message>
        <message>
            <source>No private folder for the sing-box files: %1</source>
            <translation>没有存放 sing-box 文件的私有文件夹：%1</translation>
        </message>
        <message>
            <source>Couldn't write %1: %2</source>
            <translation>无法写入 %1：%2</translation>
        </message>
        <message>
            <source>Couldn't open %1: %2</source>
            <translation>无法打开 %1：%2</translation>
        </message>
        <message>
            <source>sing-box binary not found (assets/bin/%1/). See NEEDED_FROM_OWNER.md</source>
            <translation>未找到 sing-box 程序（assets/bin/%1/）。参见 NEEDED_FROM_OWNER.md</translation>
        </message>
    </context>
    <context>
        <name>TrayNotifications</name>
        <message>
            <source>VPN connected: %1</source>
            <translation>VPN 已连接：%1</translation>
        </message>
        <message>
            <source>Auto (best node)</source>
            <translation>自动（最佳节点）</translation>
        </message>
        <message>
            <source>The connection was lost. Restoring it…</source>
            <translation>连接已中断，正在恢复…</translation>
        </message>
        <message>
            <source>The connection was lost: %1</source>
            <translation>连接已断开：%1</translation>
        </message>
        <message>
            <source>Couldn't restore the connection: %1</source>
            <translation>无法恢复连接：%1</translation>
        </message>
        <message>
            <source>Couldn't connect: %1</source>
            <translation>无法连接：%1</translation>
        </message>
        <message>
            <source>The free hour ends in %1 minutes</source>
            <translation>免费时长将在 %1 分钟后结束</translation>
        </message>
    </context>
    <context>
        <name>NotificationsRow</name>
        <message>
            <source>Notifications</source>
            <translation>通知</translation>
        </message>
        <message>
            <source>Tell me when the connection comes up or breaks, and when the free hour ends</source>
            <translation>在连接建立或中断以及免费时长结束时通知我</translation>
        </message>
    </context>
    <context>
        <name>ProblemReportRow</name>
        <message>
            <source>Save a problem report</source>
            <translation>保存问题报告</translation>
        </message>
        <message>
            <source>Saved to %1</source>
            <translation>已保存到 %1</translation>
        </message>
        <message>
            <source>A text file for support, without your keys or addresses</source>
            <translation>供客服查看的文本文件，不含密钥和地址</translation>
        </message>
        <message>
            <source>Save</source>
            <translation>保存</translation>
        </message>
        <message>
            <source>Text files (*.txt)</source>
            <translation>文本文件 (*.txt)</translation>
        </message>
        <message>
            <source>Report saved to %1</source>
            <translation>报告已保存到 %1</translation>
        </message>
    </context>
    <context>
        <name>StartAtLoginRow</name>
        <message>
            <source>Start at login</source>
            <translation>登录时启动</translation>
        </message>
        <message>
            <source>Opens in the tray, without a window</source>
            <translation>在托盘中启动，不显示窗口</translation>
        </message>
        <message>
            <source>Couldn't change the start at login</source>
            <translation>无法更改登录时启动设置</translation>
        </message>
    </context>
    <context>
        <name>DesktopTray</name>
        <message>
            <source>Open VaraZOZ</source>
            <translation>打开 VaraZOZ</translation>
        </message>
        <message>
            <source>Connect</source>
            <translation>连接</translation>
        </message>
        <message>
            <source>Disconnect</source>
            <translation>断开连接</translation>
        </message>
        <message>
            <source>Quit</source>
            <translation>退出</translation>
        </message>
        <message>
            <source>connected</source>
            <translation>已连接</translation>
        </message>
        <message>
            <source>connecting…</source>
            <translation>正在连接…</translation>
        </message>
        <message>
            <source>disconnected</source>
            <translation>未连接</translation>
        </message>
    </context>
</TS>
