// The credentials dialog and the message boxes of the configuration editor, with GTK 3, in a
// module of their own that only the editor process opens.
#include <gtk/gtk.h>

#include "config/dialog_module.h"
#include "config/editor_texts.h"

namespace {

namespace texts = qorvin::editor_texts;

int Open() {
    static const bool opened = gtk_init_check(nullptr, nullptr) != FALSE;
    return opened ? 1 : 0;
}

// Lets GTK finish with windows that were just destroyed, so that they leave the screen before
// the next one shows or the process ends.
void Settle() {
    while (gtk_events_pending()) {
        gtk_main_iteration();
    }
}

GtkWidget* TextLabel(const char* text, bool wrapped) {
    GtkWidget* label = gtk_label_new(text);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
    if (wrapped) {
        gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
        gtk_label_set_max_width_chars(GTK_LABEL(label), 56);
        gtk_label_set_width_chars(GTK_LABEL(label), 56);
    }
    return label;
}

GtkWidget* Field(const char* shown, bool masked) {
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_max_length(GTK_ENTRY(entry), texts::kFieldCharacters);
    gtk_entry_set_text(GTK_ENTRY(entry), shown);
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    if (masked) {
        gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
        gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
    }
    return entry;
}

void CopyText(GtkWidget* entry, char* out, size_t size) {
    g_strlcpy(out, gtk_entry_get_text(GTK_ENTRY(entry)), size);
}

// The dialog: the two explanations at the top, then each label above its field, then OK and
// Cancel at the bottom right. OK is the default button (Enter); Escape and the close box cancel.
int AskCredentials(const char* shownUserName, const char* shownPassword, char* userNameOut,
                   char* passwordOut, size_t bufferSize) {
    GtkWidget* dialog = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(dialog), texts::kCaption);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_container_set_border_width(GTK_CONTAINER(box), 10);
    GtkWidget* userName = Field(shownUserName, false);
    GtkWidget* password = Field(shownPassword, true);
    gtk_box_pack_start(GTK_BOX(box), TextLabel(texts::kPurpose, true), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), TextLabel(texts::kLeaveBlank, true), FALSE, FALSE, 4);
    gtk_box_pack_start(GTK_BOX(box), TextLabel(texts::kUserNameLabel, false), FALSE, FALSE, 2);
    gtk_box_pack_start(GTK_BOX(box), userName, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), TextLabel(texts::kPasswordLabel, false), FALSE, FALSE, 2);
    gtk_box_pack_start(GTK_BOX(box), password, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), box, TRUE, TRUE,
                       0);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

    gtk_widget_show_all(dialog);
    gtk_widget_grab_focus(userName);
    const bool accepted = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK;
    if (accepted) {
        CopyText(userName, userNameOut, bufferSize);
        CopyText(password, passwordOut, bufferSize);
    }
    gtk_widget_destroy(dialog);
    Settle();
    return accepted ? 1 : 0;
}

void ShowMessage(int isError, const char* text) {
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL,
                                            isError != 0 ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO,
                                            GTK_BUTTONS_OK, "%s", text);
    // GTK 3 shows no icon in a message dialog unless it is given one.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* icon = gtk_image_new_from_icon_name(
        isError != 0 ? "dialog-error" : "dialog-information", GTK_ICON_SIZE_DIALOG);
    gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(box), icon);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_widget_show(icon);
    gtk_window_set_title(GTK_WINDOW(box), texts::kMessageTitle);
    gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
    gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    Settle();
}

const QorvinDialogModule kModule = {&Open, &AskCredentials, &ShowMessage};

}  // namespace

extern "C" __attribute__((visibility("default"))) const QorvinDialogModule* qorvin_dialog_module(
    void) {
    return &kModule;
}
