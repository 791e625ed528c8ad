#pragma once
// A dialog whose background is a picture stretched over the whole client area (the
// pages of a wizard). Subclasses build their controls as any dialog does.

#include <string>

#include "ui/Dialog.h"

class CBitmapDialog : public telvane::ui::Dialog {
public:
    explicit CBitmapDialog(telvane::ui::IPrompter *prompter = nullptr) : Dialog(prompter) {}
    // A picture from the Qt resources (":/..."); false when there is none by that name.
    bool SetBitmap(const std::string &resource)
    {
        setBackgroundPicture(resource);
        return hasBackgroundPicture();
    }
};
