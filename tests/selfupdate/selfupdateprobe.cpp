// Runs the start-up dialog exactly as the main window does and presses its
// button as soon as the answer is shown. Prints "went on" and exits with 3
// when the dialog lets the program continue.
#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

#include "maintenencetool.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    {
        MaintenenceTool dialog;
        QTimer poll;
        poll.setInterval(10);
        bool pressed = false;
        QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
            QPushButton *button = dialog.findChild<QPushButton *>(QStringLiteral("pushButton"));
            if (!pressed && button && button->isEnabled() && dialog.isVisible()) {
                pressed = true;
                button->click();
            }
        });
        poll.start();
        dialog.setModal(true);
        dialog.show();
        dialog.exec();
    }
    std::fputs("went on\n", stdout);
    return 3;
}
