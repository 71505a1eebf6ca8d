#pragma once

class QLineEdit;
class QPushButton;

// The eye button of a password row: two fields at one place, one shown. Shows the other
// field with the text carried across, and gives the button "img_eye1" while the clear field
// shows and "img_eye2" while the masked one does (its "imageName" property says which).
void switchPasswordFields(QLineEdit* clear, QLineEdit* masked, QPushButton* eye);
