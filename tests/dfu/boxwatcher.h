/*
 * Polls the application's top-level widgets every 10 ms from the event loop, and each visible
 * QMessageBox is recorded in `seen` and answered on the spot with the next button of `answers`, or
 * OK once that list is empty. A box that lacks the chosen button is rejected instead. Polling
 * starts in the constructor, so the watcher must exist before the call that opens a box; the box's
 * own modal event loop keeps the timer firing.
 */
#ifndef BOXWATCHER_H
#define BOXWATCHER_H

#include <QApplication>
#include <QAbstractButton>
#include <QList>
#include <QMessageBox>
#include <QTimer>

// Answers the modal message boxes a test provokes and records what they showed.
class BoxWatcher : public QObject
{
public:
    struct Box {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        bool hasParent;
    };

    BoxWatcher()
    {
        connect(&timer, &QTimer::timeout, this, &BoxWatcher::answerOpenBoxes);
        timer.start(10);
    }

    // Buttons to press, one per box, in order; OK once they run out.
    QList<QMessageBox::StandardButton> answers;
    QList<Box> seen;

    // Every recorded box as [title|text|icon number], joined by spaces, for failure messages.
    QString describe() const
    {
        QStringList parts;
        for (const Box &b : seen)
            parts << QStringLiteral("[%1|%2|%3]").arg(b.title, b.text).arg(int(b.icon));
        return parts.join(QLatin1Char(' '));
    }

private:
    void answerOpenBoxes()
    {
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *w : windows) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (!box || !box->isVisible())
                continue;
            seen.append({box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                         box->parentWidget() != nullptr});
            const QMessageBox::StandardButton answer = answers.isEmpty() ? QMessageBox::Ok : answers.takeFirst();
            if (QAbstractButton *button = box->button(answer))
                button->click();
            else
                box->reject();
        }
    }

    QTimer timer;
};

#endif // BOXWATCHER_H
