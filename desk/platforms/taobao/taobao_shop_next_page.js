// Taobao shop search page: clicks the next-page control, or the disabled one on the last page. No placeholders.
var dom = document.querySelector('.pagination>.next');    if(dom == null){    dom = document.querySelector('.pagination>.disable');}dom.click();
