#ifndef MESSAGEBOXANSWERER_H
#define MESSAGEBOXANSWERER_H

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

// Answers the modal message boxes a test provokes and records what each
// showed. Boxes are answered newest first (the one on top when boxes are
// nested), each with the next button of `answers`, or OK once that list is
// empty; a box without that button is rejected. `holdMs` keeps each box open
// that long before answering, to see whether the program stacks another one.
class MessageBoxAnswerer : public QObject
{
public:
    struct Box {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        int buttonCount;
        QWidget *parent;
    };

    explicit MessageBoxAnswerer(int holdMs = 0)
        : holdMs(holdMs)
    {
        connect(&timer, &QTimer::timeout, this, &MessageBoxAnswerer::poll);
        timer.start(10);
    }

    QList<QMessageBox::StandardButton> answers;
    QList<Box> seen;
    int mostOpenAtOnce = 0;

    // "title | text" of every box seen, in order.
    QStringList describe() const
    {
        QStringList out;
        for (const Box &b : seen)
            out << b.title + QStringLiteral(" | ") + b.text;
        return out;
    }

private:
    void poll()
    {
        QList<QMessageBox *> open;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (box && box->isVisible())
                open << box;
        }
        mostOpenAtOnce = qMax(mostOpenAtOnce, open.size());
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (QMessageBox *box : qAsConst(open)) {
            if (!firstSeen.contains(box)) {
                firstSeen.insert(box, now);
                seen.append({box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                             box->buttons().size(), box->parentWidget()});
            }
        }
        for (int i = open.size() - 1; i >= 0; --i) {
            QMessageBox *box = open.at(i);
            if (now - firstSeen.value(box) < holdMs)
                continue;
            firstSeen.remove(box);
            const QMessageBox::StandardButton answer = answers.isEmpty() ? QMessageBox::Ok : answers.takeFirst();
            if (QAbstractButton *button = box->button(answer))
                button->click();
            else
                box->reject();
            return;
        }
    }

    int holdMs;
    QTimer timer;
    QHash<QMessageBox *, qint64> firstSeen;
};

#endif // MESSAGEBOXANSWERER_H
