// JD shop search page: the product total, stripped of its words. No placeholders.
document.querySelector('.jPage em').innerText.replace('共','').replace('条记录','');
