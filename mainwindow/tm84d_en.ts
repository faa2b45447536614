<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ru">
<context>
    <name>Values</name>
    <message>
        <source>Toggle</source>
        <translation>Toggle</translation>
    </message>
    <message>
        <source>Push Down</source>
        <translation>Push Down</translation>
    </message>
    <message>
        <source>Pulse 200 ms</source>
        <translation>Pulse 200 ms</translation>
    </message>
    <message>
        <source>Pulse 400 ms</source>
        <translation>Pulse 400 ms</translation>
    </message>
    <message>
        <source>Не активна</source>
        <translation>None</translation>
    </message>
    <message>
        <source>ВЫХОД</source>
        <translation>Output</translation>
    </message>
    <message>
        <source>GPI</source>
        <translation>GPI</translation>
    </message>
    <message>
        <source>invert GPI</source>
        <translation>Inverted GPI</translation>
    </message>
    <message>
        <source>Не подсвечена</source>
        <translation>Unlit</translation>
    </message>
    <message>
        <source>Зелёный</source>
        <translation>Green</translation>
    </message>
    <message>
        <source>Красный</source>
        <translation>Red</translation>
    </message>
    <message>
        <source>Жёлтый</source>
        <translation>Yellow</translation>
    </message>
    <message>
        <source>Независимая</source>
        <translation>Independent</translation>
    </message>
    <message>
        <source>Группа №1</source>
        <translation>Group 1</translation>
    </message>
    <message>
        <source>Группа №2</source>
        <translation>Group 2</translation>
    </message>
    <message>
        <source>Не используется</source>
        <translation>Not used</translation>
    </message>
    <message>
        <source>Блокировка клавиатуры</source>
        <translation>Lock the keys</translation>
    </message>
    <message>
        <source>Отключение выходов</source>
        <translation>Outputs off</translation>
    </message>
</context>
<context>
    <name>tm84d::ConfigFile</name>
    <message>
        <source>Stream read error</source>
        <translation>Stream read error</translation>
    </message>
    <message>
        <source>Cannot open file &quot;%1&quot;. %2</source>
        <translation>Cannot open file &quot;%1&quot;. %2</translation>
    </message>
    <message>
        <source>Cannot create file &quot;%1&quot;. %2</source>
        <translation>Cannot create file &quot;%1&quot;. %2</translation>
    </message>
    <message>
        <source>Stream write error</source>
        <translation>Stream write error</translation>
    </message>
    <message>
        <source>Config File</source>
        <translation>Configuration File</translation>
    </message>
</context>
<context>
    <name>tm84d::Display</name>
    <message>
        <source>нет дисплея: не заданы ни DISPLAY, ни WAYLAND_DISPLAY</source>
        <translation>no display: neither DISPLAY nor WAYLAND_DISPLAY is set</translation>
    </message>
    <message>
        <source>нет дисплея для платформы «%1»: не задан DISPLAY или WAYLAND_DISPLAY</source>
        <translation>no display for the platform “%1”: DISPLAY or WAYLAND_DISPLAY is not set</translation>
    </message>
    <message>
        <source>нет дисплея: подключиться к нему не удалось (%1)</source>
        <translation>no display: it cannot be reached (%1)</translation>
    </message>
</context>
<context>
    <name>tm84d::ProgramMessages</name>
    <message>
        <source>Отказано в доступе</source>
        <translation>Permission denied</translation>
    </message>
    <message>
        <source>Операция не позволена</source>
        <translation>Operation not permitted</translation>
    </message>
    <message>
        <source>Файловая система доступна только для чтения</source>
        <translation>Read-only file system</translation>
    </message>
    <message>
        <source>На устройстве не осталось свободного места</source>
        <translation>No space left on device</translation>
    </message>
    <message>
        <source>Превышена дисковая квота</source>
        <translation>Disk quota exceeded</translation>
    </message>
    <message>
        <source>Файл слишком велик</source>
        <translation>File too large</translation>
    </message>
    <message>
        <source>Нет такого файла или каталога</source>
        <translation>No such file or directory</translation>
    </message>
    <message>
        <source>Это не каталог</source>
        <translation>Not a directory</translation>
    </message>
    <message>
        <source>Это каталог</source>
        <translation>Is a directory</translation>
    </message>
    <message>
        <source>Слишком много уровней символьных ссылок</source>
        <translation>Too many levels of symbolic links</translation>
    </message>
    <message>
        <source>Слишком длинное имя файла</source>
        <translation>File name too long</translation>
    </message>
    <message>
        <source>Недопустимый аргумент</source>
        <translation>Invalid argument</translation>
    </message>
    <message>
        <source>Ошибка ввода-вывода</source>
        <translation>Input/output error</translation>
    </message>
    <message>
        <source>Нет такого устройства</source>
        <translation>No such device</translation>
    </message>
    <message>
        <source>Нет такого устройства или адреса</source>
        <translation>No such device or address</translation>
    </message>
    <message>
        <source>Устройство или ресурс занято</source>
        <translation>Device or resource busy</translation>
    </message>
    <message>
        <source>рабочая папка недоступна (%1)</source>
        <translation>the working directory cannot be had (%1)</translation>
    </message>
    <message>
        <source>рабочая папка %1 — домашняя папка пользователя</source>
        <translation>the working directory %1 is the home folder</translation>
    </message>
    <message>
        <source>папка %1 принадлежит другому пользователю</source>
        <translation>the folder %1 belongs to another user</translation>
    </message>
    <message>
        <source>файл %1 — не библиотека этой программы, он оставлен как есть</source>
        <translation>%1 is not this program’s library and is left as it is</translation>
    </message>
    <message>
        <source>в папку %1 не удалось записать файл (%2)</source>
        <translation>the file could not be written into %1 (%2)</translation>
    </message>
    <message>
        <source>системная ошибка %1</source>
        <translation>system error %1</translation>
    </message>
    <message>
        <source>Пульт TM-84D найден (%1), но открыть его не удалось: %2.</source>
        <translation>A TM-84D panel was found (%1), but it could not be opened: %2.</translation>
    </message>
    <message>
        <source>Пульт TM-84D найден (%1), но доступ к нему запрещён.</source>
        <translation>A TM-84D panel was found (%1), but access to it is denied.</translation>
    </message>
    <message>
        <source>Пульт TM-84D не удалось занять: %1.</source>
        <translation>The TM-84D panel could not be taken: %1.</translation>
    </message>
    <message>
        <source>другая программа TM-84D</source>
        <translation>another TM-84D program</translation>
    </message>
    <message>
        <source>%1 (процесс %2, пользователь %3)</source>
        <translation>%1 (process %2, user %3)</translation>
    </message>
    <message>
        <source>С пультом TM-84D работает %1. Окно подключится к пульту, когда он освободится.</source>
        <translation>The TM-84D panel is in use by %1. The window will connect to the panel when it is free.</translation>
    </message>
    <message>
        <source>файл библиотеки хранится в %1</source>
        <translation>the library file is kept in %1</translation>
    </message>
    <message>
        <source>файл библиотеки некуда записать: %1</source>
        <translation>there is no folder for the library file: %1</translation>
    </message>
    <message>
        <source>библиотеку HID не удалось загрузить (%1)</source>
        <translation>the HID library could not be loaded (%1)</translation>
    </message>
</context>
<context>
    <name>tm84d::Start</name>
    <message>
        <source>нет папки для шины имитатора пульта: %1</source>
        <translation>no folder for the demo panel’s bus: %1</translation>
    </message>
    <message>
        <source>%1=%2 не называет язык окон (ru, en); язык выбирает локаль</source>
        <translation>%1=%2 names no language the windows speak (ru, en); the locale decides</translation>
    </message>
</context>
<context>
    <name>tm84d::Tfmain</name>
    <message>
        <source>ON</source>
        <translation>ON</translation>
    </message>
    <message>
        <source>OFF</source>
        <translation>OFF</translation>
    </message>
    <message>
        <source>Не удалось инициализировать USB!</source>
        <translation>Could not initialise USB!</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>Файл уже существует! Перезаписать?</source>
        <translation>The file already exists! Overwrite it?</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>Установить значения по умолчанию?</source>
        <translation>Restore the factory settings?</translation>
    </message>
    <message>
        <source>Модель: </source>
        <translation>Model: </translation>
    </message>
    <message>
        <source>Серийный номер: </source>
        <translation>Serial number: </translation>
    </message>
    <message>
        <source>Версия ПО: </source>
        <translation>Firmware version: </translation>
    </message>
    <message>
        <source>Тип выхода</source>
        <translation>Output type</translation>
    </message>
    <message>
        <source>Источник подсветки</source>
        <translation>Light source</translation>
    </message>
    <message>
        <source>Цвет активной</source>
        <translation>Active colour</translation>
    </message>
    <message>
        <source>Цвет неактивной</source>
        <translation>Inactive colour</translation>
    </message>
    <message>
        <source>Группа зависимости</source>
        <translation>Dependency group</translation>
    </message>
    <message>
        <source>Ключ</source>
        <translation>Key</translation>
    </message>
    <message>
        <source>Файл</source>
        <translation>File</translation>
    </message>
    <message>
        <source>Загрузить из файла</source>
        <translation>Load from file</translation>
    </message>
    <message>
        <source>Сохранить в файл</source>
        <translation>Save to file</translation>
    </message>
    <message>
        <source>Закрыть</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Обновление ПО</source>
        <translation>Firmware update</translation>
    </message>
    <message>
        <source>Сброс</source>
        <translation>Reset</translation>
    </message>
    <message>
        <source>Яркость</source>
        <translation>Brightness</translation>
    </message>
    <message>
        <source>Об изделии</source>
        <translation>About the panel</translation>
    </message>
</context>
<context>
    <name>tm84d::Tfu</name>
    <message>
        <source>Обновление программного обеспечения</source>
        <translation>Firmware update</translation>
    </message>
    <message>
        <source>Update File</source>
        <translation>Update File</translation>
    </message>
    <message>
        <source>Обновление завершено успешно!</source>
        <translation>The update completed successfully!</translation>
    </message>
    <message>
        <source>Ошибка в процессе обновления</source>
        <translation>The update failed</translation>
    </message>
    <message>
        <source>Error!</source>
        <translation>Error!</translation>
    </message>
    <message>
        <source>Настройки сброшены!</source>
        <translation>The settings have been reset!</translation>
    </message>
    <message>
        <source>Update FW</source>
        <translation>Update FW</translation>
    </message>
    <message>
        <source>Закрыть</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Device</translation>
    </message>
    <message>
        <source>Serial</source>
        <translation>Serial</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>ВЫБРАТЬ ФАЙЛ</source>
        <translation>SELECT FILE</translation>
    </message>
    <message>
        <source>Сброс настроек</source>
        <translation>Reset settings</translation>
    </message>
    <message>
        <source>Ошибка обновления. Повторите попытку.</source>
        <translation>Update error. Please try again.</translation>
    </message>
    <message>
        <source>Результат обновления не подтверждён: панель перезапустилась с версией ПО %1.</source>
        <translation>The update was not confirmed: the panel restarted with firmware version %1.</translation>
    </message>
    <message>
        <source>Результат обновления не подтверждён: панель не ответила.</source>
        <translation>The update was not confirmed: the panel did not answer.</translation>
    </message>
    <message>
        <source>Не удалось открыть файл %1: %2</source>
        <translation>Could not open the file %1: %2</translation>
    </message>
    <message>
        <source>Не удалось прочитать файл %1: %2</source>
        <translation>Could not read the file %1: %2</translation>
    </message>
    <message>
        <source>Неверный файл!</source>
        <translation>Wrong file!</translation>
    </message>
    <message>
        <source>Файл обновления не принят: %1</source>
        <translation>The update file was refused: %1</translation>
    </message>
</context>
</TS>
