// The window: freeglut on the main thread. Creates the window, registers the
// callbacks and runs the event loop. The display callback here clears the window
// until frames are drawn from the composer's ring.
#include "display/window.h"

#include <GL/freeglut.h>

#include "core/run_control.h"
#include "display/keyboard.h"
#include "display/mouse.h"
#include "platform/platform.h"

std::atomic<int32_t> disp_window_exists{0};
std::atomic<int32_t> disp_window_release{0};
std::atomic<int32_t> disp_screen_hidden{0};
std::atomic<int32_t> disp_follow_frame_size{1};
std::atomic<int32_t> disp_resize_scale_mode{0};

namespace {

// Stands in for frame drawing: no frame is composed yet, so the window is black.
void disp_on_display() {
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (!run_control.pause_flag.load()) glutSwapBuffers();
}

// Every 8 ms the window looks for work; with no frames composed yet there is none,
// and the toolkit calls the display callback itself when the window is exposed.
void disp_on_timer(int) { glutTimerFunc(8, disp_on_timer, 0); }

void disp_on_reshape(int width, int height) { glViewport(0, 0, width, height); }

// A close request keeps the window and is handed to the housekeeping thread, which
// ends the program unless the program traps it.
void disp_on_close() { run_control.exit_request.fetch_or(1); }

}  // namespace

void disp_create_window_and_run(int argc, char** argv) {
    // The program's own arguments are for COMMAND$, not for the toolkit.
    int glut_argc = 1;
    char* glut_argv[] = {argc > 0 ? argv[0] : const_cast<char*>("regression"), nullptr};
    glutInit(&glut_argc, glut_argv);
    glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_CONTINUE_EXECUTION);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(1024, 552);
    glutCreateWindow("Untitled");
    disp_window_exists.store(1);

    glutDisplayFunc(disp_on_display);
    glutTimerFunc(8, disp_on_timer, 0);
    glutKeyboardFunc(kbd_on_glut_char_down);
    glutKeyboardUpFunc(kbd_on_glut_char_up);
    glutSpecialFunc(kbd_on_glut_special_down);
    glutSpecialUpFunc(kbd_on_glut_special_up);
    glutMouseFunc(mouse_on_glut_button);
    glutMotionFunc(mouse_on_motion);
    glutPassiveMotionFunc(mouse_on_passive_motion);
    glutReshapeFunc(disp_on_reshape);
    glutMouseWheelFunc(mouse_on_glut_wheel);
    glutWMCloseFunc(disp_on_close);
    glutMainLoop();
    // glutMainLoop returns only if the toolkit was told to stop: the program's own
    // exit sequence ends the process, so wait for it.
    for (;;) plat_sleep_ms(100);
}
