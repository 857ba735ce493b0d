// The product's name as the pages show it; the program keeps its own copy for the window and the
// tray (shell/include/kestrival/shell/shell_config.hpp), the page being built apart from it.
export const productName = 'Kestrival';
export const productKind = '智能语音鼠标';
export const productTitle = `${productName} ${productKind}`;
