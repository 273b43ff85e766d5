// JD keyword result page: clicks the next-page control. No placeholders.
document.querySelector('.p-num>.pn-next').click();
