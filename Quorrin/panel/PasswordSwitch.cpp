/*
 * Flips a password row between its two fields by asking isHidden(), the field's own flag, which
 * holds even while the whole screen is off display, and copies the text into the field being
 * shown.
 */
#include "Quorrin/panel/PasswordSwitch.h"

#include "Quorrin/panel/Images.h"

#include <QLineEdit>
#include <QPushButton>

void switchPasswordFields(QLineEdit* clear, QLineEdit* masked, QPushButton* eye) {
    QString image;
    if (clear->isHidden()) {
        clear->show();
        masked->hide();
        clear->setText(masked->text());
        image = QStringLiteral("img_eye1");
    } else {
        clear->hide();
        masked->show();
        masked->setText(clear->text());
        image = QStringLiteral("img_eye2");
    }
    eye->setIcon(Images::icon(image));
    eye->setProperty("imageName", image);
}
